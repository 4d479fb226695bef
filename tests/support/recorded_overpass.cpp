/*
 * Starts a plain-HTTP local Overpass server answering with the recorded buildings and landmarks
 * bodies.
 */
#include "support/recorded_overpass.hpp"

namespace kestrin_core::testing {

std::unique_ptr<OverpassServer> start_recorded_overpass() {
    auto server = OverpassServer::start();
    // If a fixture load throws, the local server is destroyed.
    server->set_buildings_reply(OverpassReply::json(load_overpass_fixture("buildings.json")));
    server->set_landmarks_reply(OverpassReply::json(load_overpass_fixture("landmarks.json")));
    return server;
}

}  // namespace kestrin_core::testing
