// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import RecordsTable from './RecordsTable.vue'
import Pagination from './Pagination.vue'

const columns = [
  { key: 'reason', label: '说明' },
  { key: 'amount', label: '变动', formatter: (_r: unknown, v: unknown) => `${v} 分` },
  { key: 'note', label: '备注', html: true, formatter: () => '<b class="mark">!</b>' },
]

describe('RecordsTable', () => {
  it.each([
    [true, [], '加载中…'],
    [false, [], '暂无记录'],
  ])('loading %s with no rows shows one row %s', (loading, rows, text) => {
    const w = mount(RecordsTable, { props: { columns, rows, loading, index: true } })
    const cells = w.findAll('tbody td')
    expect(cells).toHaveLength(1)
    expect(cells[0].text()).toBe(text)
    expect(cells[0].attributes('colspan')).toBe('4')
  })

  it('numbers rows from the offset, formats cells, falls back to "-", renders markup only when asked', () => {
    const rows = [
      { id: 1, reason: '溯源', amount: -10 },
      { id: 2, reason: '', amount: 5 },
    ]
    const w = mount(RecordsTable, { props: { columns, rows, index: true, offset: 15 } })
    expect(w.findAll('thead th').map((t) => t.text())).toEqual(['序号', '说明', '变动', '备注'])
    const body = w.findAll('tbody tr').map((r) => r.findAll('td').map((c) => c.text()))
    expect(body).toEqual([
      ['16', '溯源', '-10 分', '!'],
      ['17', '-', '5 分', '!'],
    ])
    expect(w.findAll('b.mark')).toHaveLength(2)
  })

  it('a page may supply its own cell', () => {
    const w = mount(RecordsTable, {
      props: { columns, rows: [{ id: 1, reason: 'r', amount: 3 }] },
      slots: { 'cell-amount': '<template #cell-amount="{ value }"><i class="own">{{ value }}</i></template>' },
    })
    expect(w.find('i.own').text()).toBe('3')
  })
})

describe('Pagination', () => {
  it('shows the summary, disables the ends, and reports only real page changes', async () => {
    const w = mount(Pagination, { props: { page: 1, pages: 3, total: 31, pageSize: 15 } })
    expect(w.find('.summary').text()).toBe('共 31 条 · 每页 15 条 · 1 / 3 页')
    const buttons = w.findAll('button')
    expect(buttons.map((b) => b.text())).toEqual(['', '1', '2', '3', ''])
    expect(buttons[0].attributes('disabled')).toBeDefined()
    expect(buttons[4].attributes('disabled')).toBeUndefined()
    await buttons[1].trigger('click') // the current page
    await buttons[3].trigger('click')
    await buttons[4].trigger('click')
    expect(w.emitted('change')).toEqual([[3], [2]])
  })
})
