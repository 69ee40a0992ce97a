// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { defineComponent, h, nextTick, reactive } from 'vue'
import ProcessRowItem from './ProcessRowItem.vue'
import { createProcessRows, type ProcessRow } from '../../lib/process/rows'
import { createProcessScheduler, initialRunState } from '../../lib/process/scheduler'
import { defaultVpParams } from '../../lib/process/params'
import type { ProgressPayload } from '../../lib/platform/videoOps'
import { budget } from '../../test/budget'

describe('processing rows on screen', () => {
  it('one progress event among 500 rows re-renders exactly that row', async () => {
    const list = reactive<ProcessRow[]>([])
    const rows = createProcessRows({ list, probeLocalVideoMeta: async () => null, log: () => {} })
    rows.addFiles(Array.from({ length: 500 }, (_, i) => `/v/${i}.mp4`))
    let emit: (p: ProgressPayload) => void = () => {}
    const s = createProcessScheduler({
      rows,
      state: reactive(initialRunState()),
      ops: {
        probeVideoFile: vi.fn(),
        processVideoFile: vi.fn(),
        fissionVideo: vi.fn(),
        cancelProcessVideo: vi.fn(),
        onProcessProgress: (l) => {
          emit = l
          return () => {}
        },
      },
      ensureVideoRuntime: async () => true,
      params: defaultVpParams,
      chooseOutputDir: async () => '',
      openChoice: () => {},
      toast: () => {},
      log: () => {},
    })
    s.listen()
    const preview = { scaleMin: 720, scaleMax: 1440, padMode: 'auto', variants: 1 }
    const updated = new Map<string, number>()
    const Table = defineComponent({
      setup: () => () =>
        h(
          'table',
          h(
            'tbody',
            list.map((row, index) =>
              h(ProcessRowItem, {
                key: row.id,
                row,
                index,
                running: false,
                preview,
                onVnodeUpdated: () => updated.set(row.id, (updated.get(row.id) ?? 0) + 1),
              }),
            ),
          ),
        ),
    })
    const w = mount(Table)
    list[250].status = 'processing'
    await nextTick()
    updated.clear()
    emit({ id: list[250].id, percent: 37.6 })
    await nextTick()
    expect([...updated.entries()]).toEqual([[list[250].id, 1]])
    expect(w.findAll('tr')[250].text()).toContain('37%')
    w.unmount()
    // 500 mounted rows under a shared, loaded machine take seconds.
  }, budget(60_000))
})
