/*
 * Gathers the ways a handler can fail into one error type, which into_response turns into the HTTP
 * answer.
 */
#pragma once

#include <talyx/rpc/http_message.hpp>
#include <talyx/runtime/error.hpp>

namespace talyx::rpc {

namespace api_error {

// The second argument is the text placed before the variant's own; being empty, it leaves the
// handler's text unchanged.
TALYX_ERROR_TAG(BadRequest, "");
TALYX_ERROR_TAG(NotFound, "");
TALYX_ERROR_TAG(Invalid, "");
TALYX_ERROR_TAG(Internal, "");
TALYX_ERROR_TAG(NoData, "");
// A unit variant carries no text, so its whole message stands here.
TALYX_ERROR_TAG(LocalhostOnly, "Forbidden: localhost only");

using BadRequest = runtime::TextVariant<BadRequestTag>;
using NotFound = runtime::TextVariant<NotFoundTag>;
using Invalid = runtime::TextVariant<InvalidTag>;
using Internal = runtime::TextVariant<InternalTag>;
using NoData = runtime::TextVariant<NoDataTag>;
using LocalhostOnly = runtime::UnitVariant<LocalhostOnlyTag>;

}  // namespace api_error

// How a handler fails: answered as {"error": text} with the variant's status.
struct ApiError
    : runtime::ErrorEnum<api_error::BadRequest, api_error::NotFound, api_error::Invalid,
                         api_error::Internal, api_error::NoData, api_error::LocalhostOnly> {
    using ErrorEnum::ErrorEnum;

    unsigned status() const;
    HttpResponse into_response() const;
};

}  // namespace talyx::rpc
