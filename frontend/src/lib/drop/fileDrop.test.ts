import { describe, expect, it } from 'vitest'
import { applyDrop, createDragState, droppedPaths, isFileDrag, NO_VIDEOS_DROPPED } from './fileDrop'

describe('dropped files', () => {
  it.each([
    [{ paths: ['/v/a.mp4', '/v/视频 1.mov'] }, ['/v/a.mp4', '/v/视频 1.mov']],
    [{ paths: ['/v/a.mp4', 5, null, '', '/v/b.mkv'] }, ['/v/a.mp4', '/v/b.mkv']],
    [{ paths: [] }, []],
    [{ paths: '/v/a.mp4' }, []],
    [{}, []],
    [null, []],
    ['x', []],
  ])('reads %j as %j', (payload, paths) => {
    expect(droppedPaths(payload)).toEqual(paths)
  })

  it('adds what the host found, or says nothing usable was dropped', () => {
    const added: string[][] = []
    const toasts: string[] = []
    const deps = { add: (p: string[]) => added.push(p), toast: (m: string) => toasts.push(m) }
    applyDrop({ paths: ['/v/a.mp4'] }, deps)
    applyDrop({ paths: [] }, deps)
    applyDrop(undefined, deps)
    expect(added).toEqual([['/v/a.mp4']])
    expect(toasts).toEqual([NO_VIDEOS_DROPPED, NO_VIDEOS_DROPPED])
  })

  it('keeps the drag shown while the pointer crosses inner elements, and clears it on a drop', () => {
    const drag = createDragState()
    expect(drag.enter()).toBe(true) // the page
    expect(drag.enter()).toBe(true) // a child
    expect(drag.leave()).toBe(true) // left the child, still over the page
    expect(drag.leave()).toBe(false)
    expect(drag.leave()).toBe(false) // never below zero
    expect(drag.enter()).toBe(true)
    expect(drag.reset()).toBe(false)
    expect(drag.leave()).toBe(false)
  })

  it.each([
    [['Files'], true],
    [['text/uri-list'], true],
    [['text/plain', 'text/html'], false],
    [[], true],
    [null, false],
  ])('a drag of %j counts as files: %s', (types, files) => {
    expect(isFileDrag(types)).toBe(files)
  })
})
