#pragma once

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mossgrid {

// Owning handles for the GLib values the core uses. A call that returns ownership lands in
// one of these on the same line.
template <typename T, void (*Release)(T*)> struct MossGridReleaser {
    void operator()(T* pointer) const noexcept {
        if (pointer) Release(pointer);
    }
};

template <typename T, void (*Release)(T*)> using MossGridHandle = std::unique_ptr<T, MossGridReleaser<T, Release>>;

inline void mossgridFreeChars(char* text) { g_free(text); }

using MossGridUri = MossGridHandle<GUri, g_uri_unref>;
using MossGridErrorHandle = MossGridHandle<GError, g_error_free>;
using MossGridBytes = MossGridHandle<GBytes, g_bytes_unref>;
using MossGridVariant = MossGridHandle<GVariant, g_variant_unref>;
using MossGridChars = MossGridHandle<char, mossgridFreeChars>;
using MossGridMainLoop = MossGridHandle<GMainLoop, g_main_loop_unref>;
using MossGridMainContext = MossGridHandle<GMainContext, g_main_context_unref>;

// A strong reference to a GObject. adopt() takes a reference the caller owns; retain() adds one.
template <typename T> class MossGridObject {
public:
    MossGridObject() = default;
    static MossGridObject adopt(T* object) { return MossGridObject(object); }
    static MossGridObject retain(T* object) {
        if (object) g_object_ref(object);
        return MossGridObject(object);
    }
    // For floating references (GTK widgets): takes ownership of the floating one.
    static MossGridObject sink(T* object) {
        if (object) g_object_ref_sink(object);
        return MossGridObject(object);
    }

    MossGridObject(const MossGridObject&) = delete;
    MossGridObject& operator=(const MossGridObject&) = delete;
    MossGridObject(MossGridObject&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    MossGridObject& operator=(MossGridObject&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ~MossGridObject() { reset(); }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    void reset() {
        if (object_) g_object_unref(std::exchange(object_, nullptr));
    }

private:
    explicit MossGridObject(T* object) : object_(object) {}
    T* object_ = nullptr;
};

// Bytes that own the vector they show, without a copy.
inline MossGridBytes bytesTaking(std::vector<std::uint8_t> data) {
    using Vector = std::vector<std::uint8_t>;
    auto owned = std::make_unique<Vector>(std::move(data));
    const void* start = owned->data();
    const gsize size = owned->size();
    return MossGridBytes(g_bytes_new_with_free_func(
        start, size, [](gpointer vector) noexcept { delete static_cast<Vector*>(vector); }, owned.release()));
}

// The message of a GError, or an empty text.
inline std::string errorMessage(const GError* error) { return error && error->message ? error->message : ""; }

} // namespace mossgrid
