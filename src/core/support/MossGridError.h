#pragma once

#include "support/MossGridUrl.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace mossgrid {

// The engine hands a failing address over either as a parsed address or as plain text.
using MossGridErrorInfoValue = std::variant<std::string, MossGridUrl>;

// Keys under which an error's user-info carries the address that failed to load.
inline constexpr std::string_view NSURLErrorFailingURLErrorKey = "NSErrorFailingURLKey";
inline constexpr std::string_view NSURLErrorFailingURLStringErrorKey = "NSErrorFailingURLStringKey";

// Error domains and codes that the navigation rules compare.
inline constexpr std::string_view NSURLErrorDomain = "NSURLErrorDomain";
inline constexpr long NSURLErrorCancelled = -999;
inline constexpr long NSURLErrorTimedOut = -1001;
inline constexpr std::string_view WebKitErrorDomain = "WebKitErrorDomain";
inline constexpr long WebKitErrorFrameLoadInterruptedByPolicyChange = 102;

// An error as a value: a domain, a code, a French description meant for people, and
// optional user-info entries.
struct MossGridError {
    std::string domain;
    long code = 0;
    std::string description;
    std::map<std::string, MossGridErrorInfoValue, std::less<>> userInfo;

    const MossGridErrorInfoValue* info(std::string_view key) const;
};

// A value or the error that prevented it. Callers must look at it.
template <typename T> class [[nodiscard]] MossGridResult {
public:
    MossGridResult(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
    MossGridResult(MossGridError error) : storage_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return storage_.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T& value() const& { return std::get<0>(storage_); }
    T& value() & { return std::get<0>(storage_); }
    T&& value() && { return std::get<0>(std::move(storage_)); }
    const MossGridError& error() const { return std::get<1>(storage_); }

private:
    std::variant<T, MossGridError> storage_;
};

// Success without a value, or an error.
template <> class [[nodiscard]] MossGridResult<void> {
public:
    MossGridResult() = default;
    MossGridResult(MossGridError error) : error_(std::move(error)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const MossGridError& error() const { return *error_; }

private:
    std::optional<MossGridError> error_;
};

using MossGridStatus = MossGridResult<void>;

} // namespace mossgrid
