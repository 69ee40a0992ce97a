// Time limits of the page tests, told apart by name at the call:
// - budget(ms): a deadline for something bound to happen; generous, so a loaded machine meets
//   it, and it costs time only when the test fails anyway.
// - tightBudget(ms): a bound that checks a promise of the code under test; close to the promise.
// Both are scaled by VELMORA_TEST_TIME_SCALE, which the Vitest configuration passes on.
import { vi } from 'vitest'
import { parseTimeScale } from './timeScale'

const scale = parseTimeScale(process.env.VELMORA_TEST_TIME_SCALE)

export const budget = (ms: number): number => ms * scale
export const tightBudget = (ms: number): number => ms * scale

/** vi.waitFor with a generous, scaled deadline (its own default is one second). */
export function waitFor<T>(check: () => T | Promise<T>, ms = 5_000): Promise<T> {
  return vi.waitFor(check, { timeout: budget(ms) })
}
