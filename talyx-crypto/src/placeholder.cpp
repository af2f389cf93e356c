namespace talyx::crypto {}
