// One listing job on the worker's thread: the session (cached, or restored
// for the bound account), the admission, the root from the cloud grant, the
// crawl, and the final check that the session still holds.
#include <utility>

#include "cloud/worker.h"
#include "native_auth/cloud.h"

namespace cloud {

namespace scoped = native_auth::scoped;

struct Runner::Session {
  scoped::Session drive;
};

Runner::Runner(Setup setup, std::string account) : setup_(std::move(setup)), account_(std::move(account)) {}

Runner::~Runner() = default;

void Runner::drop_session() { session_.reset(); }

CloudResult<Snapshot> Runner::run(const Job& job) {
  auto cancelled = [&] { return job.cancel && job.cancel->load(); };
  if (cancelled()) return CloudError::Cancelled;

  // The session: the cached one while its monitor is authorised, else a
  // fresh restore that must name the bound account.
  if (!session_ || !session_->drive.monitor->authorized()) {
    auto restored = native_auth::SessionMonitor::try_restore(setup_);
    if (!restored) return scoped::cloud_error(restored.error());
    std::shared_ptr<native_auth::SessionMonitor> monitor = std::move(*restored);
    if (!monitor) return CloudError::Access;
    const native_auth::MonitorStatus status = monitor->status();
    if (!status.account || status.account->id != account_) return CloudError::Access;
    auto client = scoped::ScopedClient::create(monitor, scoped::kCloud, setup_);
    if (!client) return scoped::cloud_error(client.error());
    session_ = std::make_unique<Session>(Session{scoped::Session{std::move(*client), std::move(monitor)}});
  }
  const scoped::Session& drive = session_->drive;
  if (cancelled()) return CloudError::Cancelled;

  std::optional<native_auth::Admission> admission = drive.monitor->admit();
  if (!admission) return CloudError::Access;

  auto root = drive.client.cloud_root();
  if (!root) return scoped::cloud_error(root.error());
  if (cancelled()) return CloudError::Cancelled;

  const Lister list = [&drive](const std::string& folder) { return drive.list(folder); };
  CloudResult<FileIndex> index = crawl(job.app, RootFolder{root->id, root->link}, list,
                                       CrawlControl{job.cancel.get(), job.progress.get()}, setup_->drive_host);
  if (!index) return index.error();
  if (cancelled()) return CloudError::Cancelled;

  // A long crawl may outlast the admission's own time: it is renewed while
  // the same session goes on, and anything that ended the session fails.
  if (!keep_allowed(*admission, *drive.monitor, account_)) return CloudError::Access;
  return Snapshot{std::make_shared<const FileIndex>(std::move(*index)), std::move(*admission), drive.monitor, account_};
}

}  // namespace cloud
