#pragma once

#include "app_services/safe_supabase_failure.h"

#include <optional>
#include <utility>

namespace kavelin::services {

// A backend call's value or its classified failure; successful exactly when there is no failure.
template<typename T>
class Result final {
public:
    static Result success(T value) { return Result(std::optional<T>(std::move(value)), std::nullopt); }
    static Result fail(SafeSupabaseFailure failure) { return Result(std::nullopt, std::move(failure)); }

    bool isSuccess() const { return !_failure; }
    const std::optional<T> &data() const { return _data; }
    const std::optional<SafeSupabaseFailure> &failure() const { return _failure; }

private:
    Result(std::optional<T> data, std::optional<SafeSupabaseFailure> failure)
        : _data(std::move(data)), _failure(std::move(failure)) {}
    std::optional<T> _data;
    std::optional<SafeSupabaseFailure> _failure;
};

} // namespace kavelin::services
