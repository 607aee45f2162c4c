// The media types the player plays, by the names shared-mime-info gives
// them, each with the aliases it knows: the desktop entry, the metainfo, the
// media control and the README declare this list. The build reads the types
// from this file, one quoted type a line.
#pragma once

constexpr const char* mime_types[] = {
    // WAV
    "audio/x-wav",
    "audio/wav",
    "audio/vnd.wave",
    // MP3
    "audio/mpeg",
    "audio/mp3",
    "audio/x-mp3",
    "audio/x-mpeg",
    "audio/x-mpg",
    // MP2
    "audio/mp2",
    "audio/x-mp2",
    // FLAC
    "audio/flac",
    "audio/x-flac",
    // Ogg, and the Vorbis and Opus in it
    "audio/ogg",
    "audio/x-ogg",
    "audio/x-vorbis+ogg",
    "audio/vorbis",
    "audio/x-vorbis",
    "audio/x-opus+ogg",
    // AIFF and its compressed kin
    "audio/x-aiff",
    "audio/x-aifc",
    "audio/x-aiffc",
    // Sun/NeXT AU
    "audio/basic",
    // Creative VOC
    "audio/x-voc",
    // Tracker modules (audio/x-mod also names MTM, 669, MED, ULT and others)
    "audio/x-mod",
    "audio/x-s3m",
    "audio/x-xm",
    "audio/x-it",
    "audio/x-stm",
    "audio/x-mo3",
};
