#include "rest/ApiCalls.h"

OxelLib::http::result SendApiRequest(OxelLib::http::http_client client, const web::http::http_request& request,
                                     const web::json::value& body) {
    return body.is_null() ? client.Send(request) : client.Send(request, body);
}

OxelLib::http::result SendApiRequest(OxelLib::http::http_client client, const web::http::method& method,
                                     const web::uri_builder& uri, const web::json::value& body) {
    web::http::http_request request(method);
    request.set_request_uri(uri.to_uri());
    return SendApiRequest(std::move(client), request, body);
}
