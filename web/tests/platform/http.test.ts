import { afterEach, describe, expect, it, vi } from 'vitest'
import { http } from '@/platform'
import { mockChannel, type ChannelCall } from '../channel'

afterEach(() => vi.unstubAllGlobals())

const REQUEST_RID = 11
const BODY_RID = 12

interface Transfer {
  calls: ChannelCall[]
  /** Lets the next piece of the body arrive (a zero-length piece ends it). */
  deliver(piece: string): void
}

/**
 * The core's side of one transfer. Body pieces are handed over only when the test delivers them,
 * so the tests see exactly when the page asks for the next one.
 */
function transfer(head: Partial<{ status: number; statusText: string; headers: [string, string][] }> = {}): Transfer {
  const waiting: ((piece: Uint8Array) => void)[] = []
  const ready: Uint8Array[] = []
  const calls = mockChannel(async (call) => {
    switch (call.name) {
      case 'plugin:http|fetch':
        return { json: REQUEST_RID }
      case 'plugin:http|fetch_send':
        return {
          json: {
            status: head.status ?? 200,
            statusText: head.statusText ?? 'OK',
            url: 'https://api.tovik.example/ai/chat-stream',
            headers: head.headers ?? [['content-type', 'text/plain']],
            rid: BODY_RID,
          },
        }
      case 'plugin:http|fetch_read_body': {
        const piece = ready.shift() ?? (await new Promise<Uint8Array>((resolve) => waiting.push(resolve)))
        return { bytes: piece }
      }
      case 'plugin:http|fetch_cancel':
        return { json: null }
      default:
        return { json: `not allowed: ${call.name}`, status: 403 }
    }
  })
  return {
    calls,
    deliver(piece) {
      const bytes = new TextEncoder().encode(piece)
      const next = waiting.shift()
      if (next) next(bytes)
      else ready.push(bytes)
    },
  }
}

const names = (calls: ChannelCall[]) => calls.map((c) => c.name.replace('plugin:http|', ''))

describe('http.fetch request', () => {
  it('sends method, address, headers and body bytes', async () => {
    const t = transfer()
    t.deliver('')
    await http.fetch('https://api.tovik.example/ai/chat-stream', {
      method: 'post',
      headers: { Authorization: 'Bearer x', 'X-Extra': '1' },
      body: JSON.stringify({ q: '好' }),
    })
    const args = t.calls[0].args as { method: string; url: string; headers: [string, string][]; body: number[] }
    expect(args.method).toBe('POST')
    expect(args.url).toBe('https://api.tovik.example/ai/chat-stream')
    expect(new Map(args.headers)).toEqual(
      new Map([
        ['authorization', 'Bearer x'],
        ['x-extra', '1'],
        ['content-type', 'text/plain;charset=UTF-8'],
      ]),
    )
    expect(new TextDecoder().decode(new Uint8Array(args.body))).toBe('{"q":"好"}')
  })

  it('keeps a content type the caller set, and sends no body for a GET', async () => {
    const t = transfer()
    await http.fetch('https://a.example/', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' })
    await http.fetch('https://a.example/')
    const [post, , get] = t.calls.map((c) => c.args as { headers: [string, string][]; body: unknown })
    expect(new Map(post.headers).get('content-type')).toBe('application/json')
    expect(get.body).toBeNull()
  })
})

describe('http.fetch response', () => {
  it('gives status, headers and address, and streams the body piece by piece on demand', async () => {
    const t = transfer({ status: 201, statusText: 'Created', headers: [['x-a', '1'], ['content-type', 'text/plain']] })
    const response = await http.fetch('https://api.tovik.example/ai/chat-stream')
    expect([response.status, response.statusText, response.ok]).toEqual([201, 'Created', true])
    expect(response.url).toBe('https://api.tovik.example/ai/chat-stream')
    expect(response.headers.get('x-a')).toBe('1')
    // Nothing of the body is asked for before the reader wants it.
    expect(names(t.calls)).toEqual(['fetch', 'fetch_send'])

    const reader = response.body!.getReader()
    const decoder = new TextDecoder()
    t.deliver('你好, ')
    expect(decoder.decode((await reader.read()).value)).toBe('你好, ')
    t.deliver('world')
    expect(decoder.decode((await reader.read()).value)).toBe('world')
    t.deliver('')
    expect((await reader.read()).done).toBe(true)
    const reads = t.calls.filter((c) => c.name === 'plugin:http|fetch_read_body')
    expect(reads.map((c) => c.args)).toEqual([{ rid: BODY_RID }, { rid: BODY_RID }, { rid: BODY_RID }])
    expect(names(t.calls)).not.toContain('fetch_cancel')
  })

  it('reads a whole body as text', async () => {
    const t = transfer()
    t.deliver('a')
    t.deliver('b')
    t.deliver('')
    expect(await (await http.fetch('https://a.example/')).text()).toBe('ab')
  })

  it.each([204, 304])('gives no body for status %d and frees the transfer', async (status) => {
    const t = transfer({ status })
    const response = await http.fetch('https://a.example/')
    expect(response.status).toBe(status)
    expect(response.body).toBeNull()
    expect(t.calls.at(-1)).toMatchObject({ name: 'plugin:http|fetch_cancel', args: { rid: REQUEST_RID } })
  })

  it('passes a refused request on as the rejection', async () => {
    mockChannel(() => ({ json: 'not allowed: plugin:http|fetch', status: 403 }))
    await expect(http.fetch('https://elsewhere.example/')).rejects.toBe('not allowed: plugin:http|fetch')
  })
})

describe('http.fetch cancellation', () => {
  it('never reaches the core with an already aborted signal', async () => {
    const t = transfer()
    const controller = new AbortController()
    controller.abort()
    await expect(http.fetch('https://a.example/', { signal: controller.signal })).rejects.toMatchObject({ name: 'AbortError' })
    expect(t.calls).toHaveLength(0)
  })

  it('ends the transfer in the core when aborted while the body streams', async () => {
    const t = transfer()
    const controller = new AbortController()
    const response = await http.fetch('https://a.example/', { signal: controller.signal })
    const reader = response.body!.getReader()
    t.deliver('first')
    await reader.read()
    const pending = reader.read()
    controller.abort()
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' })
    await vi.waitFor(() => expect(names(t.calls)).toContain('fetch_cancel'))
    expect(t.calls.find((c) => c.name === 'plugin:http|fetch_cancel')?.args).toEqual({ rid: REQUEST_RID })
    t.deliver('late')
  })

  it('ends the transfer when the reader cancels the body', async () => {
    const t = transfer()
    const response = await http.fetch('https://a.example/')
    await response.body!.cancel()
    expect(names(t.calls)).toEqual(['fetch', 'fetch_send', 'fetch_cancel'])
  })

  it('sends one cancel however often the transfer is stopped', async () => {
    const t = transfer()
    const controller = new AbortController()
    const response = await http.fetch('https://a.example/', { signal: controller.signal })
    controller.abort()
    await response.body!.cancel().catch(() => {})
    expect(names(t.calls).filter((n) => n === 'fetch_cancel')).toHaveLength(1)
  })
})
