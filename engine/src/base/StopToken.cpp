/*
 * Keeps one stop request and its hooks under lock_, and the stop reason under a separate
 * reasonLock_, so a hook that notes a reason does not wait on the lock it runs under.
 */
#include "src/base/StopToken.h"

namespace capmill {

void StopToken::Request(int64_t atMs) {
  std::lock_guard<std::mutex> hold(lock_);
  if (requested_.load()) return;
  atMs_ = atMs;
  requested_.store(true, std::memory_order_release);
  for (auto& [id, hook] : hooks_) hook();
}

StopToken::Hook StopToken::OnStop(std::function<void()> hook) {
  std::lock_guard<std::mutex> hold(lock_);
  // A registration made after the request runs at once; Request never runs hooks again, so the
  // hook does not fire twice.
  if (requested_.load()) hook();
  hooks_.emplace(++nextId_, std::move(hook));
  return Hook(this, nextId_);
}

bool StopToken::NoteReason(const std::string& reason) {
  std::lock_guard<std::mutex> hold(reasonLock_);
  if (!reason_.empty()) return false;
  reason_ = reason;
  return true;
}

std::string StopToken::reason() const {
  std::lock_guard<std::mutex> hold(reasonLock_);
  return reason_;
}

void StopToken::ClearReason() {
  std::lock_guard<std::mutex> hold(reasonLock_);
  reason_.clear();
}

StopToken::Hook::~Hook() {
  if (!token_) return;
  std::lock_guard<std::mutex> hold(token_->lock_);
  token_->hooks_.erase(id_);
}

}  // namespace capmill
