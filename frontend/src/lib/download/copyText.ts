export interface CopyEnv {
  clipboard?: { writeText(text: string): Promise<void> } | null
  document?: Document | null
}

function defaultEnv(): CopyEnv {
  return {
    clipboard: typeof navigator !== 'undefined' ? navigator.clipboard : null,
    document: typeof document !== 'undefined' ? document : null,
  }
}

/** The page clipboard interface first, then a hidden text area with the copy command. */
export async function copyText(text: string, env: CopyEnv = defaultEnv()): Promise<boolean> {
  try {
    if (env.clipboard) {
      await env.clipboard.writeText(text)
      return true
    }
  } catch {
    // fall through to the text area
  }
  const doc = env.document
  if (!doc) return false
  const area = doc.createElement('textarea')
  area.value = text
  area.setAttribute('readonly', '')
  area.style.position = 'fixed'
  area.style.opacity = '0'
  area.style.left = '-9999px'
  doc.body.appendChild(area)
  try {
    area.select()
    return doc.execCommand('copy') === true
  } catch {
    return false
  } finally {
    area.remove()
  }
}
