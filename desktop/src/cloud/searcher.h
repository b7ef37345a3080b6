// The My Cloud page's search thread "tovana-cloud-search": one thread per
// page, started by the page's first search for a non-empty query. It takes
// search jobs (a listing shared read-only, a query and a stop flag) from an
// unbounded channel, runs only the newest of those waiting, replies with
// the rows found and asks the window for a frame, so that no frame of the
// interface thread ever computes a search.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cloud/files.h"
#include "host/channel.h"
#include "window/context.h"

namespace cloud {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// One search: the rows of `index` whose key contains `query`. `generation`
// tells the replies of the page's successive searches apart; `stop` is set
// once the search is no longer wanted (a newer text or listing, sign-out,
// leaving the page), and the search then ends early without a reply.
struct SearchJob {
  std::uint64_t generation = 0;
  std::shared_ptr<const FileIndex> index;
  std::string query;
  StopFlag stop;
};

struct SearchReply {
  std::uint64_t generation = 0;
  std::vector<std::uint32_t> rows;
};

// For tests: called on the search thread with each job just before it is
// searched, to make a search slow on purpose; it must return soon once the
// job's stop flag is set.
using SearchHook = std::function<void(const SearchJob&)>;

// The page's handle of its search thread. Dropping it sets the stop flag of
// the newest job sent, closes the job channel and joins the thread, which
// ends as soon as the search in hand notices its flag.
class Searcher {
 public:
  // Starts the thread; none when it cannot start.
  static std::optional<Searcher> start(window::RepaintHandle repaint, SearchHook before_search = {});

  Searcher(Searcher&&) noexcept = default;
  Searcher& operator=(Searcher&& other) noexcept;
  Searcher(const Searcher&) = delete;
  Searcher& operator=(const Searcher&) = delete;
  ~Searcher();

  // Sends a job, after setting the stop flag of the one sent before; false
  // when the thread has ended.
  bool send(SearchJob job);
  // Sets the stop flag of the newest job sent: its search, if it runs,
  // ends early and without a reply.
  void stop_search();
  // A waiting reply, without waiting.
  host::Received<SearchReply> try_recv() { return replies_.try_recv(); }

 private:
  Searcher() = default;
  void stop();

  host::Sender<SearchJob> jobs_;
  host::Receiver<SearchReply> replies_;
  StopFlag last_stop_;
  std::thread thread_;
};

}  // namespace cloud
