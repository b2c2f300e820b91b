#pragma once
// InfoChallenge.hpp — how the bridge makes sure a listener is the application
// before it sends the API token there.
//
// Discovery probes GET /api/v1/info on each candidate port. The probe carries
// no Authorization header; instead it carries a fresh challenge, and only a
// holder of the token can answer it:
//
//   request header  X-Trovix-Challenge: <challenge>
//                   64 lower-case hex digits (32 random bytes, new for every probe)
//   reply           status 200, the usual info object (at least "bundle_id" and
//                   "port"), and the header
//                   X-Trovix-Proof: <proof>
//                   64 hex digits (either case) of
//                     HMAC-SHA256(key     = the API token's bytes,
//                                 message = "trovix-info-proof:v1:" + challenge + ":" + port)
//                   where challenge is the request header's value as received and
//                   port is the "port" of the reply body in decimal, the port the
//                   application's listener is bound to.
//
// Rules for the application's side:
//  (1) A GET /api/v1/info that carries X-Trovix-Challenge is answered without
//      asking for the token (the info object holds nothing secret); without the
//      header the route keeps its usual token check.
//  (2) No token configured, or a challenge that isn't 64 hex digits: answer
//      without X-Trovix-Proof.
// Binding the proof to the port stops a listener on one port from passing off
// the application's answer from another port as its own.
//
// The bridge accepts a port only when the proof matches (compared in constant
// time) and the body names this maker's bundle and the probed port.

#include <cstdint>
#include <string>

namespace trovix::bridge::InfoChallenge {

inline constexpr const char* challengeHeader = "X-Trovix-Challenge";
inline constexpr const char* proofHeader = "X-Trovix-Proof";

/// 64 lower-case hex digits from 32 bytes of OpenSSL's random generator.
/// Throws std::runtime_error when the generator fails.
std::string newChallenge();

/// The lower-case hex proof for `challenge` and `port` under `token`.
std::string proof(const std::string& token, const std::string& challenge, std::uint16_t port);

/// Whether `answer` is the proof for `challenge` and `port` under `token`.
bool verify(const std::string& token, const std::string& challenge, std::uint16_t port, const std::string& answer);

} // namespace trovix::bridge::InfoChallenge
