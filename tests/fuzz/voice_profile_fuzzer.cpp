// Arbitrary bytes as a voice-profile record: the reader must refuse or read them without touching
// memory it does not own, and what it accepts must resample without undefined arithmetic.
#include "engine/MatchEq.h"
#include "engine/VoiceProfileBlob.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static MatchEq* const engine = []
    {
        auto* eq = new MatchEq();
        eq->prepare ({ 48000.0, 512, 2 });
        return eq;
    }();

    std::vector<float> spectrum;
    double rate = 0.0;
    SibilanceStats stats;

    if (readVoiceProfile (data, (int) size, spectrum, rate, stats))
    {
        if (spectrum.size() != 4096 || ! (rate > 0.0))
            __builtin_trap();

        engine->resampleSpectrum (spectrum, rate);
    }

    return 0;
}
