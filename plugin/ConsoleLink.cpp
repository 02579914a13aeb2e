// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/ConsoleLink.h"

#include "console/ConsoleSegment.h"
#include "core/EnvSwitches.h"

namespace zantor
{
namespace
{
// p[0] is the least significant byte: the loop shifts bytes in from p[7] down to p[0].
std::uint64_t readLittleEndian64 (const std::uint8_t* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}
} // namespace

void ConsoleLink::configure (int wrapperType)
{
    {
        // Scoped so the generator lives only while the identifier is drawn.
        juce::Random random;
        random.setSeedRandomly();
        consoleUuid = makeVersion4Uuid (random);
    }

    const bool forcePresent = env::isPresent ("ZANTOR_CONSOLE_FORCE");
    consoleBleedNoNLaw = env::isPresent ("ZANTOR_CONSOLE_BLEED_NO_NLAW");
    consoleGroundNoLaw = env::isPresent ("ZANTOR_CONSOLE_GROUND_NO_LAW");
    consoleMechD = env::mechanismOn ("ZANTOR_CONSOLE_MECH_D");
    consoleMechE = env::mechanismOn ("ZANTOR_CONSOLE_MECH_E");
    consoleMechGround = env::mechanismOn ("ZANTOR_CONSOLE_MECH_GROUND");

    console::ConsoleClient::Config config;
    config.segmentName = console::ConsoleSegment::defaultSegmentName();
    // The 16-byte identifier goes to the client as two 64-bit words, bytes 0 to 7 and then 8 to
    // 15.
    config.uuidA = readLittleEndian64 (consoleUuid.data());
    config.uuidB = readLittleEndian64 (consoleUuid.data() + 8);
    config.hostFormat = env::hostFormatFor (wrapperType);
    // Whether the client is enabled depends on the host format and the force variable.
    config.enabled = env::consoleEnabledFor (wrapperType, forcePresent);
    consoleClient.configure (config);
}

void ConsoleLink::controlTick (bool nonRealtime)
{
    // Stored before the tick, so the tick sees the current offline flag.
    consoleClient.nonRealtime.store (nonRealtime ? 1 : 0);
    consoleClient.controlTick();
}

void ConsoleLink::shutdown() { consoleClient.shutdown(); }

void ConsoleLink::adoptUuid (statechunk::UuidWords words)
{
    // A zero identifier leaves the current one and the client's slot unchanged.
    if (words.isZero())
        return;
    consoleUuid = statechunk::uuidBytesFromWords (words);
    consoleClient.onUuidChanged (words.a, words.b);
}
} // namespace zantor
