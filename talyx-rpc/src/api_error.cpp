#include <nlohmann/json.hpp>

#include <talyx/rpc/api_error.hpp>

namespace talyx::rpc {

unsigned ApiError::status() const {
    struct Status {
        unsigned operator()(const api_error::BadRequest&) const { return 400; }
        unsigned operator()(const api_error::NotFound&) const { return 404; }
        unsigned operator()(const api_error::Invalid&) const { return 400; }
        unsigned operator()(const api_error::Internal&) const { return 500; }
        unsigned operator()(const api_error::NoData&) const { return 404; }
        unsigned operator()(const api_error::LocalhostOnly&) const { return 403; }
    };
    return std::visit(Status{}, variant());
}

HttpResponse ApiError::into_response() const {
    nlohmann::json body{{"error", message()}};
    // A message may quote what a client sent; bytes that are not UTF-8 must not stop the answer.
    return HttpResponse::json(status(),
                              body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace talyx::rpc
