#include "audio/wm/TAudioStream.h"

#include <exception>

namespace marvok {

using namespace media;

HRESULT TAudioStream::QueryInterface(const GUID& iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Two interfaces are known; for others *object stays null and no reference is counted.
  if (!(iid == IID_IStream) && !(iid == IID_IUnknown)) return E_NOINTERFACE;
  AddRef();
  *object = static_cast<IStream*>(this);
  return S_OK;
}

// A stream failure never crosses into the decoder as an exception. It is a read fault, not
// the end of the stream (nothing read, STG_E_FAILED): the decoder must fail the data rather
// than end them there, and the bridge raises the text kept here.
HRESULT TAudioStream::Read(void* buffer, std::uint32_t count, std::uint32_t* read) {
  std::int64_t moved = 0;
  try {
    moved = Source->Read(buffer, count);
  } catch (const std::exception& e) {
    if (read) *read = 0;
    std::lock_guard lock(FLock);
    if (FReadFailure.empty()) FReadFailure = *e.what() ? e.what() : "the read failed";
    return STG_E_READFAULT;
  }
  if (read) *read = std::uint32_t(moved > 0 ? moved : 0);
  return moved > 0 ? S_OK : STG_E_FAILED;
}

std::string TAudioStream::ReadFailure() const {
  std::lock_guard lock(FLock);
  return FReadFailure;
}

HRESULT TAudioStream::Write(const void* buffer, std::uint32_t count, std::uint32_t* written) {
  std::int64_t moved = 0;
  try {
    moved = Source->Write(buffer, count);
  } catch (const std::exception&) {
    moved = 0;
  }
  if (written) *written = std::uint32_t(moved > 0 ? moved : 0);
  return moved > 0 ? S_OK : STG_E_FAILED;
}

// The whole 64-bit move is used: cutting it to 32 bits would send a seek past 2 GiB elsewhere.
HRESULT TAudioStream::Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* newPosition) {
  // An origin other than STREAM_SEEK_CUR or STREAM_SEEK_END counts from the beginning.
  const TSeekOrigin from = origin == STREAM_SEEK_CUR ? TSeekOrigin::soCurrent
                           : origin == STREAM_SEEK_END ? TSeekOrigin::soEnd
                                                        : TSeekOrigin::soBeginning;
  std::int64_t position = 0;
  try {
    position = Source->Seek(move, from);
  } catch (const std::exception&) {
    // newPosition keeps its old value here.
    return STG_E_FAILED;
  }
  if (newPosition) *newPosition = std::uint64_t(position);
  return S_OK;
}

HRESULT TAudioStream::SetSize(std::uint64_t size) {
  try {
    Source->Seek(std::int64_t(size), TSeekOrigin::soBeginning);   // moves; changes no size
  } catch (const std::exception&) {
    return STG_E_FAILED;
  }
  return S_OK;
}

// These calls refuse without touching their output counts.
HRESULT TAudioStream::CopyTo(IStream*, std::uint64_t, std::uint64_t*, std::uint64_t*) { return STG_E_FAILED; }
HRESULT TAudioStream::Commit(std::uint32_t) { return STG_E_FAILED; }
HRESULT TAudioStream::Revert() { return STG_E_FAILED; }
HRESULT TAudioStream::LockRegion(std::uint64_t, std::uint64_t, std::uint32_t) { return STG_E_FAILED; }
HRESULT TAudioStream::UnlockRegion(std::uint64_t, std::uint64_t, std::uint32_t) { return STG_E_FAILED; }

HRESULT TAudioStream::Stat(STATSTG* description, std::uint32_t) {
  if (!description) return E_POINTER;
  try {
    description->cbSize = std::uint64_t(Source->Size());
  } catch (const std::exception&) {
    return STG_E_FAILED;
  }
  // Only cbSize and this field are filled; the rest of the description keeps what the caller had
  // in it.
  description->grfLocksSupported = 0;
  return S_OK;
}

HRESULT TAudioStream::Clone(IStream** stream) {
  // The pointer is cleared so that a caller ignoring the result holds no stray value.
  if (stream) *stream = nullptr;
  return STG_E_FAILED;
}

}  // namespace marvok
