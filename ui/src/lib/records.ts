// The records the program's commands answer with, as the page reads them.
// Field names are the program's (snake_case); numbers that the program keeps
// as 32-bit floats may be null when not finite.

/** get_prefs */
export interface UserPrefs {
  volume: number | null;
  carrier_frequency: number | null;
  detection_interval_secs: number;
  auto_start: boolean;
  minimize_to_tray: boolean;
  telemetry_opt_in: boolean;
  safety_warning_accepted: boolean;
  onboarding_completed: boolean;
  safety_ack_version: string | null;
}

/** get_status */
export interface AudioStatus {
  context_type: string;
  app_name: string;
  window_title: string;
  url: string | null;
  beat_type: string;
  beat_frequency: number | null;
  volume: number | null;
  carrier_frequency: number | null;
  is_playing: boolean;
  is_paused: boolean;
  auto_detect_enabled: boolean;
  manual_override: string | null;
  audio_error: string | null;
  transport_state: string;
}

/** get_safety_status */
export interface SafetyStatus {
  acknowledged: boolean;
  read_and_understood: boolean;
  no_listed_conditions: boolean;
  requires_reack: boolean;
  continuous_play_seconds: number;
  break_required: boolean;
  break_remaining_seconds: number;
  gamma_enabled: boolean;
  gamma_confirmed: boolean;
  discomfort_active: boolean;
  discomfort_remaining_seconds: number;
}

/** tick_session, get_session_info */
export interface SessionInfo {
  session_active: boolean;
  elapsed_seconds: number;
  remaining_seconds: number;
  break_required: boolean;
}

/** get_mappings; save_mapping takes the same shape (its id is ignored) */
export interface ContextMapping {
  id?: number | null;
  pattern: string;
  pattern_type: string;
  context_type: string;
  beat_type: string;
  beat_frequency: number;
  enabled: boolean;
}
