import { describe, expect, it, vi } from 'vitest'
import { createEnsureSavePath } from './ensureSavePath'
import { copyText } from './copyText'

describe('ensureSavePath', () => {
  it.each([
    ['a stored path wins without a dialog', '/stored', '/picked', '/stored', 0, null],
    ['a chosen folder is stored and returned', '', '/picked', '/picked', 1, '/picked'],
    ['a cancelled dialog gives empty', '', '', '', 1, null],
  ])('%s', async (_name, stored, picked, result, dialogs, kept) => {
    const setSavePath = vi.fn()
    const openDirectoryDialog = vi.fn(async () => picked)
    const ensure = createEnsureSavePath({ getSavePath: () => stored, setSavePath, openDirectoryDialog })
    await expect(ensure()).resolves.toBe(result)
    expect(openDirectoryDialog).toHaveBeenCalledTimes(dialogs)
    if (kept) expect(setSavePath).toHaveBeenCalledWith(kept)
    else expect(setSavePath).not.toHaveBeenCalled()
  })

  it('a failing dialog is logged and gives empty', async () => {
    const log = vi.fn()
    const ensure = createEnsureSavePath({
      getSavePath: () => '',
      setSavePath: vi.fn(),
      openDirectoryDialog: async () => {
        throw new Error('no shell')
      },
      log,
    })
    await expect(ensure()).resolves.toBe('')
    expect(log).toHaveBeenCalled()
  })
})

describe('copyText', () => {
  function fakeDocument(copyResult: boolean | 'throw') {
    const area = { value: '', style: {} as Record<string, string>, setAttribute: vi.fn(), select: vi.fn(), remove: vi.fn() }
    const doc = {
      createElement: vi.fn(() => area),
      body: { appendChild: vi.fn() },
      execCommand: vi.fn(() => {
        if (copyResult === 'throw') throw new Error('denied')
        return copyResult
      }),
    }
    return { doc: doc as unknown as Document, area, raw: doc }
  }

  it('uses the clipboard interface first', async () => {
    const writeText = vi.fn(async () => {})
    const { doc, raw } = fakeDocument(true)
    await expect(copyText('http://a', { clipboard: { writeText }, document: doc })).resolves.toBe(true)
    expect(writeText).toHaveBeenCalledWith('http://a')
    expect(raw.execCommand).not.toHaveBeenCalled()
  })

  it.each([
    ['the text area copies', true, true],
    ['the copy command refuses', false, false],
    ['the copy command throws', 'throw' as const, false],
  ])('clipboard refused, then %s → %s', async (_n, copyResult, ok) => {
    const { doc, area, raw } = fakeDocument(copyResult)
    const clipboard = { writeText: vi.fn(async () => Promise.reject(new Error('not allowed'))) }
    await expect(copyText('http://a', { clipboard, document: doc })).resolves.toBe(ok)
    expect(area.value).toBe('http://a')
    expect(raw.execCommand).toHaveBeenCalledWith('copy')
    expect(area.remove).toHaveBeenCalled()
  })
})
