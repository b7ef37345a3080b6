// The stand-in's HTTPS server on cpp-httplib, taking every request target a
// client may send.
//
// cpp-httplib 0.11 parses the request target itself before any handler
// runs: it splits the target at every "?" and answers 400 to a target with
// a second one (a valid query character, as in "?q=a?b"), and it answers
// 414 to a request line longer than 8192 bytes (a long query in percent
// escapes). This server reads the request line of each connection itself,
// lets cpp-httplib parse the line with a stand-in target "/", and puts the
// target as sent back into the request before routing; handlers see
// `Request::target` and `Request::path` byte for byte as the client sent
// them (`path` not decoded).
#pragma once

#include <httplib.h>

namespace standin::detail {

class TargetServer : public httplib::SSLServer {
 public:
  using httplib::SSLServer::SSLServer;

 private:
  // One connection: TLS handshake, one request (the server keeps no
  // connection alive), close.
  bool process_and_close_socket(socket_t sock) override;
};

}  // namespace standin::detail
