// A stand-in for the command channel: global fetch is replaced by a handler that sees each call
// as the core would (name, arguments or bytes, headers) and answers it.
import { vi } from 'vitest'

export interface ChannelCall {
  name: string
  url: string
  method: string
  headers: Headers
  /** Parsed JSON arguments, or the raw bytes for a bytes call. */
  args: unknown
}

export type Answer =
  | { json: unknown; status?: number }
  | { bytes: Uint8Array; status?: number }
  | { text: string; status?: number }

export type Handler = (call: ChannelCall) => Answer | Promise<Answer>

const PREFIX = 'ipc://localhost/'

function copyBytes(body: unknown): Uint8Array {
  if (ArrayBuffer.isView(body)) return new Uint8Array(body.buffer.slice(body.byteOffset, body.byteOffset + body.byteLength))
  if (body instanceof ArrayBuffer || Object.prototype.toString.call(body) === '[object ArrayBuffer]') {
    return new Uint8Array((body as ArrayBuffer).slice(0))
  }
  throw new TypeError('a command body is JSON text or bytes')
}

export function respond(answer: Answer): Response {
  const status = answer.status ?? 200
  if ('bytes' in answer) {
    return new Response(answer.bytes as Uint8Array<ArrayBuffer>, { status, headers: { 'Content-Type': 'application/octet-stream' } })
  }
  if ('text' in answer) {
    return new Response(answer.text, { status, headers: { 'Content-Type': 'text/plain' } })
  }
  return new Response(JSON.stringify(answer.json), { status, headers: { 'Content-Type': 'application/json' } })
}

/** Installs the stand-in; returns the list of calls it has seen. */
export function mockChannel(handler: Handler = () => ({ json: null })): ChannelCall[] {
  const calls: ChannelCall[] = []
  vi.stubGlobal('fetch', async (input: string, init: RequestInit = {}) => {
    if (!input.startsWith(PREFIX)) throw new TypeError(`unexpected address ${input}`)
    // The call is recorded at once, as the page makes it, so tests see calls that nobody awaits.
    const headers = new Headers(init.headers)
    const body = init.body
    const call: ChannelCall = {
      name: decodeURIComponent(input.slice(PREFIX.length)),
      url: input,
      method: init.method ?? 'GET',
      headers,
      args: typeof body === 'string' ? JSON.parse(body) : copyBytes(body),
    }
    calls.push(call)
    return respond(await handler(call))
  })
  return calls
}

/** Answers each command from a table by name; an unlisted name is refused like the core does. */
export function tableChannel(table: Record<string, (args: any) => unknown>): ChannelCall[] {
  return mockChannel((call) => {
    const entry = table[call.name]
    if (!entry) return { json: `not allowed: ${call.name}`, status: 403 }
    let value: unknown
    try {
      value = entry(call.args)
    } catch (err) {
      return { json: err instanceof Error ? err.message : String(err), status: 500 }
    }
    if (value instanceof Uint8Array) return { bytes: value }
    return { json: value }
  })
}
