// Preloaded into dds to stand in for a card whose reader fell behind: the read numbered
// SND_XRUN_AT (from 1) of a capture fails with EPIPE, as ALSA says an overrun; every
// other read is ALSA's own.
#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>

typedef snd_pcm_sframes_t (*readi_fn)(snd_pcm_t *, void *, snd_pcm_uframes_t);

snd_pcm_sframes_t snd_pcm_readi(snd_pcm_t *pcm, void *buffer, snd_pcm_uframes_t size) {
    static long reads = 0;
    const char *at = getenv("SND_XRUN_AT");
    if (at && ++reads == atol(at)) return -EPIPE;
    const readi_fn real = (readi_fn)dlsym(RTLD_NEXT, "snd_pcm_readi");
    return real(pcm, buffer, size);
}
