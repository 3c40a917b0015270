#pragma once
// Collects the lines written to one log category while it lives, as "PRIORITY: message".
// The category is set to DEBUG so that every line reaches the capture. The programs' own
// captures (synclogcapture.h, clientlogcapture.h) name their category.
//
// The program's threads write into the capture while the test's thread reads it, so the
// lines live behind the capture's own mutex: a line is formatted and stored under it, and
// Lines() takes the stored lines under it. (log4cpp's StringQueueAppender hands its queue out
// unguarded, which is why the capture does not use it.)
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <log4cpp/Category.hh>
#include <log4cpp/LayoutAppender.hh>
#include <log4cpp/LoggingEvent.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/Priority.hh>

namespace testsupport {

// An appender that keeps the formatted lines in memory, safe to read from any thread.
class LockedLinesAppender : public log4cpp::LayoutAppender {
public:
    explicit LockedLinesAppender(const std::string& name) : LayoutAppender(name) {}

    void close() override {}

    // The lines stored since the last call, oldest first.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(lines_, {});
    }

protected:
    void _append(const log4cpp::LoggingEvent& event) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(_getLayout().format(event));
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class CategoryCapture {
public:
    explicit CategoryCapture(log4cpp::Category& category) : category_(category), appender_("test-log-capture") {
        auto* layout = new log4cpp::PatternLayout();
        layout->setConversionPattern("%p: %m");
        appender_.setLayout(layout);
        category_.setPriority(log4cpp::Priority::DEBUG);
        category_.addAppender(appender_);
    }
    ~CategoryCapture() { category_.removeAppender(&appender_); }
    CategoryCapture(const CategoryCapture&) = delete;
    CategoryCapture& operator=(const CategoryCapture&) = delete;

    // The lines written since the last call, one entry each.
    std::vector<std::string> Lines() { return appender_.Take(); }

    // The lines written since the last call, each ended by '\n'.
    std::string All() {
        std::string all;
        for (const std::string& line : Lines()) all += line + "\n";
        return all;
    }

private:
    log4cpp::Category& category_;
    LockedLinesAppender appender_;
};

}  // namespace testsupport
