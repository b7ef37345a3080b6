#include "window/frame_record.h"

#include <cstring>
#include <type_traits>
#include <utility>

namespace window {
namespace {

template <typename T>
void put(std::vector<unsigned char>& out, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}

void put_bytes(std::vector<unsigned char>& out, const void* data, std::size_t size) {
  if (size == 0) return;
  const auto* bytes = static_cast<const unsigned char*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

}  // namespace

bool FrameRecord::unchanged(const ImDrawData& data, int width, int height, const ImVec4& clear,
                            std::uint64_t textures) {
  next_.clear();
  put(next_, width);
  put(next_, height);
  put(next_, clear.x);
  put(next_, clear.y);
  put(next_, clear.z);
  put(next_, clear.w);
  put(next_, textures);
  put(next_, data.DisplayPos.x);
  put(next_, data.DisplayPos.y);
  put(next_, data.DisplaySize.x);
  put(next_, data.DisplaySize.y);
  put(next_, data.FramebufferScale.x);
  put(next_, data.FramebufferScale.y);
  put(next_, data.CmdListsCount);
  bool callback = false;
  for (int n = 0; n < data.CmdListsCount; ++n) {
    const ImDrawList* list = data.CmdLists[n];
    put(next_, list->VtxBuffer.Size);
    put(next_, list->IdxBuffer.Size);
    put(next_, list->CmdBuffer.Size);
    // ImDrawVert and ImDrawIdx have no padding: their bytes are their values.
    put_bytes(next_, list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
    put_bytes(next_, list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback != nullptr) callback = true;
      put(next_, cmd.ClipRect.x);
      put(next_, cmd.ClipRect.y);
      put(next_, cmd.ClipRect.z);
      put(next_, cmd.ClipRect.w);
      put(next_, cmd.TextureId);
      put(next_, cmd.VtxOffset);
      put(next_, cmd.IdxOffset);
      put(next_, cmd.ElemCount);
    }
  }
  const bool same = valid_ && !callback && next_ == last_;
  if (!same) {
    std::swap(last_, next_);
    valid_ = !callback;
  }
  return same;
}

}  // namespace window
