// The command call: the page's one road to the core. Every page-side module goes through it.
//
// The program's web-process extension offers the page's main frame one entry,
// `window.__TOVIK_CHANNEL__.call(name, body, headers, done)`. A call carries the named arguments
// as JSON text, or raw bytes instead (they travel in shared memory, never through JSON or Base64).
// Status 200 resolves the call; any other status rejects it with the answer's value, normally the
// error text; status 0 is a failure of the channel itself.

export type InvokeArgs = Record<string, unknown> | ArrayBuffer | ArrayBufferView

export interface InvokeOptions {
  /** Request headers handed to the command along with the body (for example `uri`). */
  headers?: HeadersInit
}

/** The answer of one call: its JSON text, or its raw bytes. */
export type ChannelAnswer = string | ArrayBuffer

export interface ChannelEntry {
  call(
    name: string,
    body: string | ArrayBuffer | Uint8Array,
    headers: [string, string][],
    done: (status: number, answer: ChannelAnswer) => void,
  ): void
  /** The page has let go of much of what it held: the web process may reclaim it now. */
  release?(): void
}

declare global {
  interface Window {
    __TOVIK_CHANNEL__?: ChannelEntry
  }
}

function isBytes(value: unknown): value is ArrayBuffer | ArrayBufferView {
  // `instanceof ArrayBuffer` is false for buffers made in another realm (a worker, a frame).
  return ArrayBuffer.isView(value) || Object.prototype.toString.call(value) === '[object ArrayBuffer]'
}

function readAnswer(answer: ChannelAnswer): unknown {
  if (typeof answer !== 'string') return answer
  if (answer === '') return null
  try {
    return JSON.parse(answer)
  } catch {
    // An answer that is not JSON is still the answer: keep it as its text rather than lose it.
    return answer
  }
}

export function invoke<T = unknown>(
  name: string,
  args: InvokeArgs = {},
  options: InvokeOptions = {},
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const channel = window.__TOVIK_CHANNEL__
    if (!channel) throw new TypeError('the command channel is not available')
    const headers = new Headers(options.headers)
    let body: string | ArrayBuffer | Uint8Array
    if (isBytes(args)) {
      headers.set('Content-Type', 'application/octet-stream')
      // Any view (a DataView too) is handed on as the bytes it covers, without copying them.
      body = ArrayBuffer.isView(args)
        ? new Uint8Array(args.buffer as ArrayBuffer, args.byteOffset, args.byteLength)
        : (args as ArrayBuffer)
    } else {
      headers.set('Content-Type', 'application/json')
      body = JSON.stringify(args)
    }
    const pairs: [string, string][] = []
    headers.forEach((value, key) => pairs.push([key, value]))
    channel.call(name, body, pairs, (status, answer) => {
      if (status === 0) reject(new TypeError(String(answer)))
      else if (status === 200) resolve(readAnswer(answer) as T)
      else reject(readAnswer(answer))
    })
  })
}

/** Calls one function of a page-side module ("plugin:<module>|<call>"). */
export function invokeModule<T = unknown>(
  module: string,
  call: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  return invoke<T>(`plugin:${module}|${call}`, args)
}

/**
 * Tells the web process that the page has just let go of a large part of what it held (a closed
 * video screen), so that the memory comes back now rather than some screens later. A page
 * without the channel, or one whose channel cannot do it, simply keeps its memory a while longer.
 */
export function releaseMemory(): void {
  try {
    window.__TOVIK_CHANNEL__?.release?.()
  } catch (err) {
    console.warn('[APP] memory release refused:', err)
  }
}
