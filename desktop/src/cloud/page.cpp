// The My Cloud page's state: loading, taking replies, the admission
// re-check and the cancel button.
#include "cloud/page.h"

#include <utility>

#include "kit/catalog.h"

using native_auth::scoped::CloudError;

std::shared_ptr<const native_auth::Settings> CloudPage::settings() const {
  return setup ? setup : native_auth::default_settings();
}

void CloudPage::reset() {
  cloud::Setup kept = std::move(setup);
  *this = CloudPage{};
  setup = std::move(kept);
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
