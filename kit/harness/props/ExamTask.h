#pragma once

#include "service/Coding.h"

#include <optional>
#include <string>
#include <vector>

namespace vesk {

// Props of "exam-task": a task in the style of a language exam.
struct ExamTask {
    std::string exam;
    std::string text;
    std::string ask;
    std::vector<std::string> options;
    double answer = 0; // position of the right option, from 0
    std::string explain;
    std::optional<double> seconds; // time limit

    static constexpr auto coding() {
        return record("ExamTask", field("exam", &ExamTask::exam), field("text", &ExamTask::text),
                      field("ask", &ExamTask::ask), field("options", &ExamTask::options),
                      field("answer", &ExamTask::answer), field("explain", &ExamTask::explain),
                      field("seconds", &ExamTask::seconds));
    }
    bool operator==(const ExamTask&) const = default;
};

} // namespace vesk
