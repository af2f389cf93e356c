#pragma once

#include <string_view>

#include <talyx/runtime/error.hpp>

namespace talyx::cli {

namespace console_error {

TALYX_ERROR_TAG(WriteFailed, "failed to write to the console");
TALYX_ERROR_TAG(ReadFailed, "failed to read from standard input");
TALYX_ERROR_TAG(Interrupted, "interrupted at the prompt");
TALYX_ERROR_TAG(TooLong, "the typed line is longer than 4094 bytes");

using WriteFailed = runtime::UnitVariant<WriteFailedTag>;
using ReadFailed = runtime::UnitVariant<ReadFailedTag>;
using Interrupted = runtime::UnitVariant<InterruptedTag>;
// Refused whole, rather than cut; the line was read to its end all the same.
using TooLong = runtime::UnitVariant<TooLongTag>;

}  // namespace console_error

// Why the operator's console gave no line.
struct ConsoleError : runtime::ErrorEnum<console_error::WriteFailed, console_error::ReadFailed,
                                         console_error::Interrupted, console_error::TooLong> {
    using ErrorEnum::ErrorEnum;
};

}  // namespace talyx::cli
