#include "rest/ApiCalls.h"

OxelLib::http::result SendApiRequest(OxelLib::http::http_client client, const OxelLib::http::request& request,
                                     const OxelLib::json::value& body) {
    return body.IsNull() ? client.Send(request) : client.Send(request, body);
}

OxelLib::http::result SendApiRequest(OxelLib::http::http_client client, const OxelLib::http::method& method,
                                     const OxelLib::http::address& target, const OxelLib::json::value& body) {
    return SendApiRequest(std::move(client), OxelLib::http::request(method, target), body);
}
