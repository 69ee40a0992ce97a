import type { FieldKey, FilenameConfig } from './config'
import { SAMPLE_NICKNAME } from './config'

/** Ticking appends the key to `enabled`; unticking removes it. */
export function setEnabled(c: FilenameConfig, key: FieldKey, on: boolean): FilenameConfig {
  const enabled = c.enabled.filter((k) => k !== key)
  if (on) enabled.push(key)
  return { order: [...c.order], enabled }
}

/** Swaps the row with its neighbour (delta −1 up, +1 down); unchanged at the ends. */
export function swapWithNeighbour(c: FilenameConfig, index: number, delta: -1 | 1): FilenameConfig {
  const j = index + delta
  if (index < 0 || index >= c.order.length || j < 0 || j >= c.order.length) return c
  const order = [...c.order]
  ;[order[index], order[j]] = [order[j], order[index]]
  return { order, enabled: [...c.enabled] }
}

/** Drag and drop: the dragged row leaves its place and is inserted at the drop row's index. */
export function dropRow(c: FilenameConfig, from: number, to: number): FilenameConfig {
  if (from === to || from < 0 || to < 0 || from >= c.order.length || to >= c.order.length) return c
  const order = [...c.order]
  const [moved] = order.splice(from, 1)
  order.splice(to, 0, moved)
  return { order, enabled: [...c.enabled] }
}

/** The fixed sample the settings preview names. */
export const PREVIEW_SAMPLE = {
  title: '夏日傍晚的海边骑行，风吹过耳边的声音真的太治愈了，记录下这一刻分享给每一个热爱生活的你，愿你也能在平凡的日子里找到属于自己的小确幸和快乐时光，一起出发去看看更大的世界吧',
  meta: { aweme_id: '7412345678901234567', author_nickname: SAMPLE_NICKNAME, resolution: '2K', aspect_ratio: '9:16' },
  source: { resolution: 'Original' },
}
