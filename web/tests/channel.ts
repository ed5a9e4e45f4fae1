// A stand-in for the command channel: the extension's entry in the page is replaced by a handler
// that sees each call as the core would (name, arguments or bytes, headers) and answers it.
import { vi } from 'vitest'
import type { ChannelEntry } from '@/platform/core'

export interface ChannelCall {
  name: string
  headers: Headers
  /** Parsed JSON arguments, or the raw bytes for a bytes call. */
  args: unknown
}

export type Answer =
  | { json: unknown; status?: number }
  | { bytes: Uint8Array; status?: number }
  | { text: string; status?: number }

export type Handler = (call: ChannelCall) => Answer | Promise<Answer>

function copyBytes(body: unknown): Uint8Array {
  if (ArrayBuffer.isView(body)) return new Uint8Array(body.buffer.slice(body.byteOffset, body.byteOffset + body.byteLength))
  if (body instanceof ArrayBuffer || Object.prototype.toString.call(body) === '[object ArrayBuffer]') {
    return new Uint8Array((body as ArrayBuffer).slice(0))
  }
  throw new TypeError('a command body is JSON text or bytes')
}

/** The status and the answer as the channel hands them to the page. */
export function respond(answer: Answer): [number, string | ArrayBuffer] {
  const status = answer.status ?? 200
  if ('bytes' in answer) return [status, copyBytes(answer.bytes).buffer as ArrayBuffer]
  if ('text' in answer) return [status, answer.text]
  return [status, JSON.stringify(answer.json)]
}

/** Puts an entry in the page's place of the channel (undefined: the page has none). */
export function stubChannel(entry: ChannelEntry | undefined): void {
  vi.stubGlobal('__TOVIK_CHANNEL__', entry)
}

/** Installs the stand-in; returns the list of calls it has seen. */
export function mockChannel(handler: Handler = () => ({ json: null })): ChannelCall[] {
  const calls: ChannelCall[] = []
  stubChannel({
    call(name, body, headers, done) {
      // The call is recorded at once, as the page makes it, so tests see calls that nobody awaits.
      const call: ChannelCall = {
        name,
        headers: new Headers(headers),
        args: typeof body === 'string' ? JSON.parse(body) : copyBytes(body),
      }
      calls.push(call)
      // Answers arrive later, never within the call, as they do from the core.
      void Promise.resolve()
        .then(() => handler(call))
        .then(
          (answer) => done(...respond(answer)),
          (err) => done(0, String(err)),
        )
    },
  })
  return calls
}

/**
 * Answers each command from a table by name; an unlisted name is refused like the core does. An
 * entry may answer with a promise, which holds the answer back until it settles.
 */
export function tableChannel(table: Record<string, (args: any) => unknown>): ChannelCall[] {
  return mockChannel(async (call) => {
    const entry = table[call.name]
    if (!entry) return { json: `not allowed: ${call.name}`, status: 403 }
    let value: unknown
    try {
      value = await entry(call.args)
    } catch (err) {
      return { json: err instanceof Error ? err.message : String(err), status: 500 }
    }
    if (value instanceof Uint8Array) return { bytes: value }
    return { json: value }
  })
}
