#pragma once
// Owning handles for GLib references: each reference taken is dropped exactly once, on every
// path, without unref calls by hand.
#include <glib-object.h>

#include <memory>
#include <utility>

namespace appshell::gobj {

// One reference of a GObject. Copies take references of their own, so a handle can live in a
// std::function.
template <class T>
class Ref {
public:
    Ref() = default;
    // Takes over a reference that the caller owns (a new object, a "transfer full" result).
    static Ref adopt(T* p) {
        Ref r;
        r.p_ = p;
        return r;
    }
    // Takes a reference of its own to an object that someone else owns.
    static Ref retain(T* p) {
        if (p) g_object_ref(p);
        return adopt(p);
    }

    Ref(const Ref& o) : p_(o.p_) {
        if (p_) g_object_ref(p_);
    }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref() {
        if (p_) g_object_unref(p_);
    }

    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

template <class T>
Ref<T> adopt(T* p) {
    return Ref<T>::adopt(p);
}

// A record that is freed by a function of its own (boxed types, events, byte buffers).
template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* p) const {
        if (p) Free(p);
    }
};
template <class T, auto Free>
using Owned = std::unique_ptr<T, Deleter<Free>>;

using Bytes = Owned<GBytes, g_bytes_unref>;

}  // namespace appshell::gobj
