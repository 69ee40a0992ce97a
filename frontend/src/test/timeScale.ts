// The one factor every time limit of the page tests goes through, as the C++ tests' do:
// VELMORA_TEST_TIME_SCALE stretches the limits on sanitizer runs and loaded machines.
// Imports nothing, so the Vitest configuration can read it too.

/** The factor a setting names: a finite number of at least 1, else 1 (never a shrink). */
export function parseTimeScale(setting: string | undefined): number {
  const f = Number(setting?.trim() || '1')
  return Number.isFinite(f) && f >= 1 ? f : 1
}
