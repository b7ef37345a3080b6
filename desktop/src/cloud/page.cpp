// The My Cloud page's state: loading, taking replies, the admission
// re-check, the cancel button and the search handed to the search thread.
#include "cloud/page.h"

#include <numeric>
#include <utility>

#include "cloud/search.h"
#include "kit/catalog.h"

using native_auth::scoped::CloudError;

std::shared_ptr<const native_auth::Settings> CloudPage::settings() const {
  return setup ? setup : native_auth::default_settings();
}

void CloudPage::reset() {
  cloud::Setup kept = std::move(setup);
  cloud::SearchHook hook = std::move(search_hook);
  *this = CloudPage{};
  setup = std::move(kept);
  search_hook = std::move(hook);
}

void CloudPage::load(window::Context& ctx) {
  result.reset();
  if (!worker) {
    if (!account) {
      loading = false;
      result = CloudError::Access;
      return;
    }
    worker = cloud::Worker::start(settings(), *account, ctx.repaint_handle());
    if (!worker) {
      loading = false;
      result = CloudError::Unreachable;
      return;
    }
  }
  const catalog::AppSpec app = catalog::APPS[selected < catalog::APPS.size() ? selected : 0];
  worker->cancel->store(true);
  ++worker->request;
  worker->cancel = std::make_shared<std::atomic<bool>>(false);
  worker->progress = std::make_shared<std::atomic<std::uint64_t>>(0);
  if (worker->jobs.send(cloud::Job{worker->request, app, worker->cancel, worker->progress})) {
    loading = true;
  } else {
    loading = false;
    worker.reset();
    result = CloudError::Unreachable;
  }
}

void CloudPage::take_replies() {
  if (!loading || !worker) return;
  for (;;) {
    host::Received<cloud::Reply> got = worker->replies.try_recv();
    if (got.status == host::RecvStatus::Empty) return;
    if (got.status == host::RecvStatus::Closed) {
      loading = false;
      result = CloudError::Unreachable;
      return;
    }
    if (got.value->request != worker->request) continue;
    loading = false;
    result = std::move(got.value->result);
    return;
  }
}

void CloudPage::recheck_admission() {
  if (!result || !result->ok()) return;
  if ((*result)->allowed()) return;
  worker.reset();
  result = CloudError::Access;
}

void CloudPage::cancel() {
  if (worker) {
    worker->cancel->store(true);
    ++worker->request;
  }
  loading = false;
  result = CloudError::Cancelled;
}

void CloudPage::follow_search(window::Context& ctx) {
  // The reply of the newest search only: an older one was asked for by an
  // older text or listing.
  while (searcher) {
    host::Received<cloud::SearchReply> got = searcher->try_recv();
    if (got.status == host::RecvStatus::Empty) break;
    if (got.status == host::RecvStatus::Closed) {
      searcher.reset();
      break;
    }
    if (got.value->generation == sought.generation) {
      shown = cloud::Found{sought.index, sought.query, std::move(got.value->rows)};
      // The layout follows the new rows a frame later (the list's height,
      // its scroll bar): one more frame, as after an input event.
      ctx.request_repaint();
    }
  }

  std::shared_ptr<const cloud::FileIndex> index = result && result->ok() ? (*result)->index : nullptr;
  const bool new_listing = index != sought.index;
  const bool new_text = search != sought.text;
  if (!new_listing && !new_text) return;
  // The query is made only when the text changed; a text with the same
  // query searches nothing again.
  std::string query = new_text ? cloud::query_of(search) : sought.query;
  sought.text = search;
  if (!new_listing && query == sought.query) return;

  if (searcher) searcher->stop_search();
  ++sought.generation;
  sought.index = std::move(index);
  sought.query = std::move(query);
  if (new_listing) shown = cloud::Found{};
  if (!sought.index) return;
  if (sought.query.empty()) {
    std::vector<std::uint32_t> all(sought.index->rows.size());
    std::iota(all.begin(), all.end(), 0u);
    shown = cloud::Found{sought.index, std::string(), std::move(all)};
    return;
  }
  if (!searcher) searcher = cloud::Searcher::start(ctx.repaint_handle(), search_hook);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  if (searcher && searcher->send(cloud::SearchJob{sought.generation, sought.index, sought.query, stop})) return;
  // No search thread: the search runs here, rather than never.
  searcher.reset();
  shown = cloud::Found{sought.index, sought.query, cloud::shown_rows(*sought.index, sought.query)};
}

bool CloudPage::search_done() const {
  return result && result->ok() && (*result)->index == sought.index && sought.text == search &&
         shown.index == sought.index && shown.query == sought.query;
}

namespace cloud::texts {

std::string_view error_text(CloudError error) {
  switch (error) {
    case CloudError::Access:
      return "ยังตรวจสอบสิทธิ์คลาวด์ไม่ได้ ตรวจสถานะบัญชี Tovana แล้วลองใหม่";
    case CloudError::Unreachable:
      return "ติดต่อคลาวด์ไม่ได้ในขณะนี้ ลองใหม่เมื่อเชื่อมต่ออินเทอร์เน็ต";
    case CloudError::ListingFailed:
      break;
    case CloudError::Cancelled:
      return "ยกเลิกการโหลดรายการแล้ว";
  }
  return "อ่านรายการจากคลาวด์ไม่สำเร็จ กรุณาลองรีเฟรช";
}

}  // namespace cloud::texts
