/*
 * zeb_internal.h - helpers shared by the units of libzeb; not installed.
 *
 * Error flow: a step that fails throws its zeb_error enumerator (see fail()),
 * and every exported function turns whatever leaves its body into its result
 * at its own boundary (code_boundary() or null_boundary()), so that no
 * exception ever reaches the host.
 */
#ifndef ZEB_INTERNAL_H
#define ZEB_INTERNAL_H

#include "zeb.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>

namespace zeb {

/* Reports a failing step. */
[[noreturn]] inline void fail(zeb_error code)
{
    throw code;
}

/* Throws code unless ok holds. */
inline void require(bool ok, zeb_error code)
{
    if (!ok)
        fail(code);
}

/*
 * Runs body, which returns a code, and turns a thrown zeb_error into its
 * code. Exhausted memory gives ZEB_ERR_Out_Of_Memory, as does any other
 * exception (none is expected).
 */
template <typename Body>
int code_boundary(Body&& body) noexcept
{
    try {
        return static_cast<int>(body());
    } catch (zeb_error code) {
        return static_cast<int>(code);
    } catch (...) {
        return ZEB_ERR_Out_Of_Memory;
    }
}

/* Runs body, which returns an address, and gives null on any exception. */
template <typename Body>
auto null_boundary(Body&& body) noexcept -> decltype(body())
{
    static_assert(std::is_pointer_v<decltype(body())>);
    try {
        return body();
    } catch (...) {
        return nullptr;
    }
}

/* Gives a buffer made by ZEB_Alloc() (or raw_alloc()) back to ZEB_Free(). */
struct BufferDeleter {
    void operator()(void* ptr) const noexcept { ZEB_Free(ptr); }
};

/* Owner of a buffer that is handed to the caller with release() on success. */
template <typename T>
using Buffer = std::unique_ptr<T, BufferDeleter>;

/*
 * Makes a zero-filled buffer of size bytes for the caller, as ZEB_Alloc();
 * throws ZEB_ERR_Out_Of_Memory when it cannot be had.
 */
template <typename T>
Buffer<T> alloc_zeroed(int size)
{
    void* ptr = ZEB_Alloc(size);
    require(ptr != nullptr, ZEB_ERR_Out_Of_Memory);
    return Buffer<T>(static_cast<T*>(ptr));
}

/*
 * Makes a buffer of size bytes that ZEB_Free() releases, without the zero
 * fill: for outputs whose every byte is written before they are handed out.
 * Throws ZEB_ERR_Out_Of_Memory when it cannot be had.
 */
template <typename T>
Buffer<T> alloc_raw(int size)
{
    void* ptr = size < 0 ? nullptr : std::malloc(static_cast<size_t>(size));
    require(ptr != nullptr, ZEB_ERR_Out_Of_Memory);
    return Buffer<T>(static_cast<T*>(ptr));
}

} // namespace zeb

#endif /* ZEB_INTERNAL_H */
