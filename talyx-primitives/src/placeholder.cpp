namespace talyx::primitives {}
