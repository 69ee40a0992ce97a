import { afterEach } from 'vitest'
import { assertNoUnscriptedCalls } from './harness'

// Any code that reaches the real network during a test is a bug in the test or the code.
globalThis.fetch = ((input: unknown) => {
  const err = new Error(`Unscripted network call: ${String(input)} (use the test harness)`)
  unscriptedGlobal.push(err.message)
  return Promise.reject(err)
}) as typeof fetch

const unscriptedGlobal: string[] = []

afterEach(() => {
  const seen = unscriptedGlobal.splice(0)
  if (seen.length) throw new Error(seen.join('\n'))
  assertNoUnscriptedCalls()
})
