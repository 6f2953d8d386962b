import type { AudioStatus } from "../../../ui/src/lib/records";

/** What get_status answers with the staged editor in front and a Coding
 *  beat chosen, the player idle; a test spreads its own changes over it. */
export const CODING_STATUS: AudioStatus = {
  context_type: "Coding",
  app_name: "code",
  window_title: "main.cpp - Visual Studio Code",
  url: null,
  beat_type: "Beta",
  beat_frequency: 15,
  volume: 0.025,
  carrier_frequency: 200,
  is_playing: false,
  is_paused: false,
  auto_detect_enabled: true,
  manual_override: null,
  audio_error: null,
  transport_state: "ready",
};
