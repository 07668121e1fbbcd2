// What the engine asks of the session, which sits floors above it, at the end of playback: the
// engine includes only this narrow header; session/next.cpp implements it.
#pragma once

struct tavo_player;

// Playback of the current source has ended: the source queued to play next, if any, takes its
// place (the backend and the audio device go on); true when it did.
bool tavo_next_play_on(tavo_player *p);
