export interface SseFrame {
  event: string
  data: string
}

/**
 * Incremental parser for the local event stream. Bytes may be split anywhere, including inside a
 * multi-byte character; a frame is complete at its blank line.
 */
export class SseParser {
  private readonly decoder = new TextDecoder('utf-8')
  private pending = ''
  private event = ''
  private data = ''
  private hasData = false

  /** Feeds a chunk of bytes (or already-decoded text) and returns the frames it completed. */
  feed(chunk: Uint8Array | string): SseFrame[] {
    this.pending += typeof chunk === 'string' ? chunk : this.decoder.decode(chunk, { stream: true })
    const frames: SseFrame[] = []
    let nl: number
    while ((nl = this.pending.indexOf('\n')) >= 0) {
      let line = this.pending.slice(0, nl)
      this.pending = this.pending.slice(nl + 1)
      if (line.endsWith('\r')) line = line.slice(0, -1)
      const frame = this.line(line)
      if (frame) frames.push(frame)
    }
    return frames
  }

  /** Forgets any partial frame (a new connection starts clean). */
  reset(): void {
    this.pending = ''
    this.event = ''
    this.data = ''
    this.hasData = false
  }

  private line(line: string): SseFrame | null {
    if (line === '') {
      const frame = this.event !== '' && this.data !== '' ? { event: this.event, data: this.data } : null
      this.event = ''
      this.data = ''
      this.hasData = false
      return frame
    }
    if (line.startsWith('event:')) {
      this.event = line.slice(6).trim()
    } else if (line.startsWith('data:')) {
      const rest = line.slice(5).replace(/^[ \t]+/, '')
      this.data = this.hasData ? this.data + '\n' + rest : rest
      this.hasData = true
    }
    return null
  }
}

/** The JSON value of a frame, or undefined when its data is not JSON (such frames are dropped). */
export function frameValue(frame: SseFrame): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(frame.data) }
  } catch {
    return { ok: false }
  }
}
