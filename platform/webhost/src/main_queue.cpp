#include "main_queue.hpp"

#include <glib.h>

namespace platform::webhost::detail {

MainQueue::MainQueue(GMainContext* context) : context_(context) {}

void MainQueue::post(Job job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (scheduled_)
        return;
    scheduled_ = true;
    // Always a source, never a direct call: a job posted from the main thread runs after the
    // current handler has returned.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_HIGH_IDLE);
    g_source_set_callback(source, &MainQueue::drain,
                          new std::shared_ptr<MainQueue>(shared_from_this()),
                          [](void* p) { delete static_cast<std::shared_ptr<MainQueue>*>(p); });
    g_source_attach(source, context_);
    g_source_unref(source);
}

int MainQueue::drain(void* self) {
    auto& queue = *static_cast<std::shared_ptr<MainQueue>*>(self);
    std::deque<Job> batch;
    {
        std::lock_guard lock(queue->mutex_);
        batch.swap(queue->jobs_);
        queue->scheduled_ = false;
    }
    for (auto& job : batch)
        job();
    return G_SOURCE_REMOVE;
}

}  // namespace platform::webhost::detail
