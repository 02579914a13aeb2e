#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace zantor::console
{
// A processor's membership in the console segment (placeholder: configured, never joins).
class ConsoleClient
{
public:
    struct Config
    {
        std::string segmentName;
        std::uint64_t uuidA = 0, uuidB = 0;
        int hostFormat = 3;
        bool enabled = false;
    };

    ~ConsoleClient() { shutdown(); }

    void configure (const Config& c) { config = c; }
    void controlTick() {}
    void shutdown() {}

    const Config& getConfig() const noexcept { return config; }

    std::atomic<int> nonRealtime { 0 };

private:
    Config config;
};
} // namespace zantor::console
