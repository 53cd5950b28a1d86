#include "harness/ChatSubject.h"

#include "service/VeskAPI.h"

namespace vesk {

const std::string& ChatSubject::chat() const {
    if (const auto* material = std::get_if<Material>(this))
        return material->chat;
    return std::get<CardDetail>(*this).chat;
}

std::string errorMessage(const std::exception& error) {
    return error.what();
}

std::string errorMessage(const std::exception_ptr& error) {
    if (!error)
        return "no error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorMessage(e);
    } catch (...) {
        return "an error of an unknown kind";
    }
}

std::string learnerMessage(const std::exception& error) {
    if (const auto* service = dynamic_cast<const APIError*>(&error))
        return service->detail.value_or(service->error);
    return errorMessage(error);
}

std::string learnerMessage(const std::exception_ptr& error) {
    if (!error)
        return errorMessage(error);
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return learnerMessage(e);
    } catch (...) {
        return errorMessage(std::current_exception());
    }
}

} // namespace vesk
