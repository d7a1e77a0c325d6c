// The panel's JSON API, over dds's own core: each endpoint takes the request's JSON and
// gives the answer's, computed in process by the libraries dds has (TABMAKE's for tables,
// dds plan's for plans, tabscope's for figures and pictures) or by running the players as
// dds runs them. A bad request is refused (panel/request.h) with the message dds, TABMAKE or
// tabscope would print, and a 4xx status. docs/panel.md describes every endpoint.
#pragma once
#include <string>

#include "common/json.h"
#include "dds/run.h"
#include "panel/players.h"
#include "panel/request.h"
#include "panel/workspace.h"

namespace panel {

// What a request may send: a JSON body, and an upload (a WAV to measure, a points file).
constexpr size_t BODY_LIMIT = size_t{1} << 20, UPLOAD_LIMIT = size_t{16} << 20;

// The most clock edges a run records: 32 MiB of recording, 1024 s at 32768 Hz.
constexpr uint64_t MAX_RUN_EDGES = uint64_t{1} << 25;

class api {
   public:
    api(workspace &ws, players &pl) : ws_(ws), players_(pl) {}

    // Each answer is one JSON object, as text.
    std::string info();
    std::string files();
    std::string table(const request &body);
    std::string plan(const request &body);
    std::string save(const request &body);
    std::string play(const request &body, const std::string &page);
    std::string sweep(const request &body, const std::string &page);
    std::string stop(const std::string &page);
    std::string status(const std::string &page);
    std::string upload(const std::string &bytes, const std::string &name);
    std::string measure(const request &body);

    // A file of a run ("recording.wav", "figures.json", "picture.png", "track.json"): its
    // path, the name to download it as and its type; refused (404) when there is none.
    std::string run_file(const std::string &id, const std::string &what, std::string &download_name,
                         std::string &type);

   private:
    // Starts inv for page; live, answers that it plays; on the simulated PC, waits for its
    // end and answers with the recording measured (answer: the members before it).
    std::string run(const dds::invocation &inv, const std::string &page, const std::string &output,
                    const std::string &what, const std::string &id, const std::string &record,
                    const std::string &name, int images, bool sweep, json::object answer);

    workspace &ws_;
    players &players_;
};

// The name an upload is kept under: its last part, with only letters, digits and ._-+
// (anything else is _), never starting with a dot; "upload" when nothing is left.
std::string upload_name(const std::string &given);

}  // namespace panel
