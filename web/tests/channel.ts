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

export function respond(answer: Answer): Response {
  const status = answer.status ?? 200
  if ('bytes' in answer) {
    return new Response(answer.bytes, { status, headers: { 'Content-Type': 'application/octet-stream' } })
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
    const headers = new Headers(init.headers)
    const raw = await new Response(init.body).arrayBuffer()
    const isJson = headers.get('Content-Type') === 'application/json'
    const call: ChannelCall = {
      name: decodeURIComponent(input.slice(PREFIX.length)),
      url: input,
      method: init.method ?? 'GET',
      headers,
      args: isJson ? JSON.parse(new TextDecoder().decode(raw)) : new Uint8Array(raw),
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
    const value = entry(call.args)
    if (value instanceof Uint8Array) return { bytes: value }
    return { json: value }
  })
}
