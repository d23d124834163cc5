// What a cut run leaves behind, and what the next run makes of it, for every
// way a file travels: whole, in 16 MiB chunks, as chunks of packs, as a small
// packed file. One table: the layout, the state found beside the file (its
// own, another way's, a link planted as the partial file) and what the
// server does; each case pins the requests, the state files and the file
// put in place, which is the manifest's or absent, never anything else.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "integration/chunked_client.h"
#include "support/sha256_hex.h"
#include "update/assemble/file_job.h"

namespace vesk {
namespace {

using testing::compressibleBytes;
using testing::PatchPeer;
using testing::PeerRequest;

enum class Layout { Whole, Chunked, Packed, Small };
enum class Server { Normal, WholeToARange, CutBody, WrongBytes };

const char* layoutName(Layout l) {
    switch (l) {
        case Layout::Whole: return "whole";
        case Layout::Chunked: return "chunked";
        case Layout::Packed: return "packed";
        case Layout::Small: return "small packed";
    }
    return "";
}

struct Leftover {
    const char* name;
    // Writes the leftovers beside `local` for a file of `data`; `outside` is a
    // folder outside the game folder for a link to point into.
    std::function<void(class ResumeRecord&, const std::string& local, const std::string& data,
                       const std::string& outside)>
        leave;
};

class ResumeRecord : public testing::ChunkedClient {
public:  // the table's cases reach in
    void SetUp() override {
        // No case waits for an idle peer: a loaded machine's pause must not
        // add a retry to the requests a case pins.
        auto timings = testing::quickTimings();
        timings.idle = std::chrono::seconds(10) * testing::timeScale();
        u.setTimings(timings);
        client = {{"bin/game", "game"},
                  {"data/whole", compressibleBytes(400'000, 21)},
                  {"data/big", compressibleBytes(static_cast<size_t>(kChunkedThreshold) + 1'000, 22)},
                  {"data/packed", compressibleBytes(1'500'000, 23)},
                  {"data/small", compressibleBytes(20'000, 24)}};
        publish(client);
        for (Layout l : {Layout::Packed, Layout::Whole, Layout::Chunked})
            chunksOf[l] = indexOf(pathOf(l)).chunks.size();
        // Without their chunk indexes these two travel as plain files.
        for (const char* path : {"data/whole", "data/big"}) {
            const std::string index = entryOf(path).chunks;
            ASSERT_FALSE(index.empty());
            for (PatchPeer* p : {&peer, &mirror}) p->files.erase(index);
        }
        auto p = run();
        ASSERT_EQ(p.phase, Phase::Done) << p.error;
        ASSERT_TRUE(inPlace(client));
    }

    static std::string pathOf(Layout l) {
        switch (l) {
            case Layout::Whole: return "data/whole";
            case Layout::Chunked: return "data/big";
            case Layout::Packed: return "data/packed";
            case Layout::Small: return "data/small";
        }
        return "";
    }
    // The server path the file's bytes come from.
    std::string servedAs(Layout l) {
        if (l == Layout::Whole || l == Layout::Chunked) return pathOf(l);
        std::vector<Digest> packs;
        const auto f = entryOf(pathOf(l), &packs);
        return packPath(l == Layout::Small ? packs.at(f.pack.pack) : indexOf(pathOf(l)).packs.at(0));
    }
    // The requests that fetch all of the file, sorted.
    std::vector<std::string> allRequests(Layout l) {
        const std::string at = servedAs(l);
        const auto size = static_cast<std::int64_t>(client.at(pathOf(l)).size());
        switch (l) {
            case Layout::Whole: return {at + " "};
            case Layout::Chunked: {
                std::vector<std::string> out;
                for (std::int64_t i = 0; i < chunkCount(size); ++i)
                    out.push_back(at + " bytes=" + std::to_string(i * kChunkSize) + "-" +
                                  std::to_string(i * kChunkSize + chunkLength(size, i) - 1));
                std::ranges::sort(out);
                return out;
            }
            case Layout::Packed: {
                // Its chunks in pack order, neighbours in one request (the pack
                // may hold other files' chunks between them).
                auto spots = indexOf(pathOf(l)).spots;
                std::ranges::sort(spots, {}, &ChunkSpot::at);
                std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
                for (const auto& c : spots) {
                    if (!ranges.empty() && ranges.back().second == c.at) ranges.back().second += c.stored;
                    else ranges.emplace_back(c.at, c.at + c.stored);
                }
                std::vector<std::string> out;
                for (const auto& [from, to] : ranges)
                    out.push_back(at + " bytes=" + std::to_string(from) + "-" + std::to_string(to - 1));
                std::ranges::sort(out);
                return out;
            }
            case Layout::Small: {
                const auto spot = entryOf(pathOf(l)).pack;
                return {at + " bytes=" + std::to_string(spot.at) + "-" + std::to_string(spot.at + spot.stored - 1)};
            }
        }
        return {};
    }
    // The requests both sources saw for the file's bytes, sorted, as "path range".
    std::vector<std::string> requestsFor(Layout l) {
        const std::string at = servedAs(l);
        std::vector<std::string> out;
        for (PatchPeer* p : {&peer, &mirror})
            for (const auto& r : p->requests())
                if (r.path == at) out.push_back(r.path + " " + r.range);
        std::ranges::sort(out);
        return out;
    }
    void clearRequests() {
        for (PatchPeer* p : {&peer, &mirror}) p->clearRequests();
    }
    // Both sources answer the file's requests with `answer`; the rest as usual.
    void faultBoth(Layout l, std::function<void(PatchPeer&, const PeerRequest&, httplib::Response&)> answer) {
        const std::string at = servedAs(l);
        for (PatchPeer* p : {&peer, &mirror})
            p->setFault([p, at, answer](const PeerRequest& r, httplib::Response& res) {
                if (r.path != at) return false;
                answer(*p, r, res);
                return true;
            });
    }
    void healBoth() {
        for (PatchPeer* p : {&peer, &mirror}) p->setFault(nullptr);
    }
    std::string local(Layout l) { return joinPath(game, pathOf(l)); }
    // The state files beside the file, by suffix.
    std::vector<std::string> stateFiles(Layout l) {
        std::vector<std::string> out;
        for (const char* suffix : {".part", ".part.json", ".part.chunks"})
            if (statPath(local(l) + suffix, false)) out.push_back(suffix);
        return out;
    }
    // The file is the manifest's, and a run with nothing to fix asks for nothing.
    void expectInPlaceAndVouched(Layout l) {
        const std::string want = testing::sha256Hex(client.at(pathOf(l)));
        EXPECT_EQ(testing::sha256Hex(readFile(local(l)).value_or("")), want) << "the file in place is the manifest's";
        EXPECT_EQ(stateFiles(l), std::vector<std::string>{});
        clearRequests();
        auto p = run();
        ASSERT_EQ(p.phase, Phase::Done) << p.error;
        EXPECT_EQ(requestsFor(l), std::vector<std::string>{});
        EXPECT_EQ(testing::sha256Hex(readFile(local(l)).value_or("")), want);
    }
    // A `.part.chunks` of the published index with every chunk done.
    std::string allChunksDone(Layout l) {
        const auto f = entryOf(pathOf(l));
        const size_t n = chunksOf.contains(l) ? chunksOf.at(l) : 1;
        return "VQCHUNKS" + f.chunksSha256 + std::string((n + 7) / 8, '\xff');
    }
    // A `.part.json` of the manifest's file with the first chunk complete.
    std::string firstChunkDone(Layout l) {
        const auto f = entryOf(pathOf(l));
        ChunkState s{f.size, f.sha256, std::vector<bool>(static_cast<size_t>(chunkCount(f.size)), false), {}};
        s.chunks[0] = true;
        return encodeChunkState(s);
    }

    std::map<std::string, std::string> client;
    std::map<Layout, size_t> chunksOf;  // chunks in each published index
    Layout layout = Layout::Whole;      // the layout of the case under way
};

// Every layout, with what a cut run of its own or of another way left behind.
TEST_F(ResumeRecord, WhatACutRunLeftIsTrustedOnlyWhereItsOwnRecordVouches) {
    using testing::writeFile;
    const std::vector<Leftover> leftovers = {
        {"nothing", [](ResumeRecord&, const std::string&, const std::string&, const std::string&) {}},
        {"a zero-filled partial file alone",
         [](ResumeRecord&, const std::string& local, const std::string& data, const std::string&) {
             writeFile(local + ".part", std::string(data.size(), '\0'));
         }},
        {"another version's chunk state",
         [](ResumeRecord&, const std::string& local, const std::string& data, const std::string&) {
             writeFile(local + ".part", std::string(data.size(), '\0'));
             writeFile(local + ".part.chunks", "VQCHUNKS" + std::string(64, '0') + std::string(64, '\xff'));
         }},
        // An older launcher's plain run over a packed run's state: the partial
        // file is the plain run's, the chunk bits the packed run's.
        {"a plain run's state beside a packed run's",
         [](ResumeRecord& t, const std::string& local, const std::string& data, const std::string&) {
             writeFile(local + ".part", std::string(data.size(), '\0'));
             writeFile(local + ".part.json", "{\"size\":1,\"sha256\":\"\",\"chunks\":[false]}");
             writeFile(local + ".part.chunks", t.allChunksDone(t.layout));
         }},
        {"chunk bits for a link to a file of the same size",
         [](ResumeRecord& t, const std::string& local, const std::string& data, const std::string& outside) {
             writeFile(outside + "/same-size", std::string(data.size(), 'v'));
             ASSERT_EQ(::symlink((outside + "/same-size").c_str(), (local + ".part").c_str()), 0);
             writeFile(local + ".part.chunks", t.allChunksDone(t.layout));
         }},
        {"chunk bits for a second name of another file",
         [](ResumeRecord& t, const std::string& local, const std::string& data, const std::string& outside) {
             writeFile(outside + "/same-size", std::string(data.size(), 'v'));
             ASSERT_EQ(::link((outside + "/same-size").c_str(), (local + ".part").c_str()), 0);
             writeFile(local + ".part.chunks", t.allChunksDone(t.layout));
         }},
    };
    for (Layout l : {Layout::Whole, Layout::Chunked, Layout::Packed, Layout::Small}) {
        for (const auto& left : leftovers) {
            SCOPED_TRACE(std::string(layoutName(l)) + ", " + left.name);
            layout = l;
            const std::string outside = dir / "outside";
            std::filesystem::remove_all(outside);
            ASSERT_FALSE(makeFolders(outside));
            ASSERT_FALSE(removeFile(local(l)));
            for (const char* suffix : {".part", ".part.json", ".part.chunks"}) (void)removeFile(local(l) + suffix);
            left.leave(*this, local(l), client.at(pathOf(l)), outside);
            clearRequests();
            auto p = run();
            ASSERT_EQ(p.phase, Phase::Done) << p.error;
            EXPECT_EQ(requestsFor(l), allRequests(l));
            expectInPlaceAndVouched(l);
            if (statPath(outside + "/same-size")) {
                EXPECT_TRUE(*readFile(outside + "/same-size") == std::string(client.at(pathOf(l)).size(), 'v'))
                    << "a link's target is never written";
            }
        }
    }
}

// A file's own record, left by a cut run, is trusted: only the rest travels.
TEST_F(ResumeRecord, AFilesOwnRecordSavesWhatItVouchesFor) {
    using testing::writeFile;
    struct Case {
        Layout layout;
        std::function<void(ResumeRecord&, const std::string& local, const std::string& data)> leave;
        std::function<std::vector<std::string>(ResumeRecord&)> asks;
    };
    const std::vector<Case> cases = {
        {Layout::Whole,
         [](ResumeRecord&, const std::string& local, const std::string& data) {
             writeFile(local + ".part", data.substr(0, 1000));
         },
         [](ResumeRecord& t) {
             return std::vector<std::string>{t.servedAs(Layout::Whole) + " bytes=1000-" +
                                             std::to_string(t.client.at("data/whole").size() - 1)};
         }},
        {Layout::Chunked,
         [](ResumeRecord& t, const std::string& local, const std::string& data) {
             std::string part(data.size(), '\0');
             part.replace(0, kChunkSize, data, 0, kChunkSize);
             writeFile(local + ".part", part);
             writeFile(local + ".part.json", t.firstChunkDone(Layout::Chunked));
         },
         [](ResumeRecord& t) {
             auto all = t.allRequests(Layout::Chunked);
             std::erase(all, t.servedAs(Layout::Chunked) + " bytes=0-" + std::to_string(kChunkSize - 1));
             return all;
         }},
        {Layout::Packed,
         [](ResumeRecord& t, const std::string& local, const std::string& data) {
             writeFile(local + ".part", data);
             writeFile(local + ".part.chunks", t.allChunksDone(Layout::Packed));
         },
         [](ResumeRecord&) { return std::vector<std::string>{}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(layoutName(c.layout));
        layout = c.layout;
        ASSERT_FALSE(removeFile(local(c.layout)));
        c.leave(*this, local(c.layout), client.at(pathOf(c.layout)));
        clearRequests();
        auto p = run();
        ASSERT_EQ(p.phase, Phase::Done) << p.error;
        EXPECT_EQ(requestsFor(c.layout), c.asks(*this));
        expectInPlaceAndVouched(c.layout);
    }
}

// What the server does to the file's requests: a run cut short leaves only
// its own state, and the next run ends with the manifest's file.
TEST_F(ResumeRecord, EachServerFaultEndsWithTheManifestsFileOrItsOwnState) {
    const std::map<Layout, std::vector<std::string>> stateAtACut = {
        {Layout::Whole, {".part"}},
        {Layout::Chunked, {".part", ".part.json"}},
        {Layout::Packed, {".part", ".part.chunks"}},
        {Layout::Small, {}},
    };
    for (Layout l : {Layout::Whole, Layout::Chunked, Layout::Packed, Layout::Small}) {
        for (Server s : {Server::Normal, Server::WholeToARange, Server::CutBody, Server::WrongBytes}) {
            SCOPED_TRACE(std::string(layoutName(l)) + ", server case " + std::to_string(static_cast<int>(s)));
            layout = l;
            ASSERT_FALSE(removeFile(local(l)));
            const std::string at = servedAs(l);
            if (l == Layout::Whole) testing::writeFile(local(l) + ".part", client.at(pathOf(l)).substr(0, 1000));
            clearRequests();
            switch (s) {
                case Server::Normal: break;
                case Server::WholeToARange:
                    // Only the patch server ignores the range; the mirror honours it.
                    peer.setFault([this, at](const PeerRequest& r, httplib::Response& res) {
                        if (r.path != at || r.range.empty()) return false;
                        peer.reply(res, 200, peer.files.at(at));
                        return true;
                    });
                    break;
                case Server::CutBody: {
                    // Past the first stored chunk of a packed file, half way into a small one.
                    const long long cut = l == Layout::Small    ? entryOf(pathOf(l)).pack.stored / 2
                                          : l == Layout::Packed ? indexOf(pathOf(l)).spots.front().stored + 10
                                                                : 8192;
                    faultBoth(l, [cut](PatchPeer& p, const PeerRequest& r, httplib::Response& res) {
                        p.serve(r, res, p.files.at(r.path), testing::Delivery{.piece = 4096, .cutAfter = cut});
                    });
                    break;
                }
                case Server::WrongBytes: {
                    // The patch server's copy has one wrong byte in the file's bytes.
                    std::string broken = peer.files.at(at);
                    const auto spot = l == Layout::Small    ? entryOf(pathOf(l)).pack.at + 2
                                      : l == Layout::Packed ? indexOf(pathOf(l)).spots.front().at + 2
                                                            : std::int64_t{2000};
                    broken[static_cast<size_t>(spot)] ^= 0x55;
                    // Once: a digest mismatch may ask the same source again.
                    auto once = std::make_shared<std::atomic<bool>>(false);
                    peer.setFault([this, at, broken, once](const PeerRequest& r, httplib::Response& res) {
                        if (r.path != at || once->exchange(true)) return false;
                        peer.serve(r, res, broken);
                        return true;
                    });
                    break;
                }
            }
            auto p = run();
            if (s == Server::CutBody) {
                ASSERT_EQ(p.phase, Phase::Error) << "every attempt was cut";
                EXPECT_FALSE(statPath(local(l))) << "nothing half-made is put in place";
                EXPECT_EQ(stateFiles(l), stateAtACut.at(l));
                healBoth();
                clearRequests();
                p = run();
            }
            healBoth();
            ASSERT_EQ(p.phase, Phase::Done) << p.error;
            if (s == Server::Normal) {
                auto want = allRequests(l);
                if (l == Layout::Whole) want = {at + " bytes=1000-" + std::to_string(client.at(pathOf(l)).size() - 1)};
                EXPECT_EQ(requestsFor(l), want);
            }
            expectInPlaceAndVouched(l);
        }
    }
}

}  // namespace
}  // namespace vesk
