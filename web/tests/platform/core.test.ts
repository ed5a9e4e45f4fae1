import { afterEach, describe, expect, it, vi } from 'vitest'
import { invoke } from '@/platform'
import { mockChannel, stubChannel, type Answer } from '../channel'

afterEach(() => vi.unstubAllGlobals())

describe('invoke request', () => {
  it('sends the named arguments as JSON under the command name', async () => {
    const calls = mockChannel()
    await invoke('plugin:store|get', { rid: 3, key: 'a b' })
    expect(calls).toHaveLength(1)
    expect(calls[0].name).toBe('plugin:store|get')
    expect(calls[0].headers.get('Content-Type')).toBe('application/json')
    expect(calls[0].args).toEqual({ rid: 3, key: 'a b' })
  })

  it('sends an empty argument object when none is given', async () => {
    const calls = mockChannel()
    await invoke('logout')
    expect(calls[0].args).toEqual({})
  })

  it.each([
    ['Uint8Array', new Uint8Array([0, 1, 254, 255])],
    ['ArrayBuffer', new Uint8Array([0, 1, 254, 255]).buffer],
    ['a view into a larger buffer', new Uint8Array([9, 0, 1, 254, 255, 9]).subarray(1, 5)],
    ['a DataView', new DataView(new Uint8Array([9, 0, 1, 254, 255, 9]).buffer, 1, 4)],
  ])('sends %s as raw bytes with the extra headers', async (_kind, body) => {
    const calls = mockChannel()
    await invoke('cache_resource', body, { headers: { uri: 'https://cdn.example/seg-1.ts' } })
    expect(calls[0].headers.get('Content-Type')).toBe('application/octet-stream')
    expect(calls[0].headers.get('uri')).toBe('https://cdn.example/seg-1.ts')
    expect(Array.from(calls[0].args as Uint8Array)).toEqual([0, 1, 254, 255])
  })
})

describe('invoke answer', () => {
  it.each<[string, Answer, unknown]>([
    ['a JSON string', { json: '{"a":1}' }, '{"a":1}'],
    ['a JSON object', { json: { width: 1200, height: 800 } }, { width: 1200, height: 800 }],
    ['a boolean', { json: false }, false],
    ['null', { json: null }, null],
    ['the empty body', { text: '' }, null],
    ['a body that is not JSON', { text: 'plain words' }, 'plain words'],
  ])('resolves with %s', async (_kind, answer, expected) => {
    mockChannel(() => answer)
    await expect(invoke('x')).resolves.toEqual(expected)
  })

  it('resolves raw bytes as an ArrayBuffer', async () => {
    mockChannel(() => ({ bytes: new Uint8Array([71, 0, 255]) }))
    const answer = await invoke<ArrayBuffer>('get_cache', { uri: 'u' })
    expect(Object.prototype.toString.call(answer)).toBe('[object ArrayBuffer]')
    expect(Array.from(new Uint8Array(answer))).toEqual([71, 0, 255])
  })

  it.each<[string, Answer, unknown]>([
    ['the error text of a failed command', { json: 'Not logged in', status: 400 }, 'Not logged in'],
    ['the refusal of a call that is not permitted', { json: 'not allowed: plugin:os|hostname', status: 403 }, 'not allowed: plugin:os|hostname'],
    ['a structured error value', { json: { code: 7 }, status: 500 }, { code: 7 }],
    ['a text body that is not JSON', { text: 'gateway down', status: 502 }, 'gateway down'],
  ])('rejects with %s', async (_kind, answer, expected) => {
    mockChannel(() => answer)
    await expect(invoke('x')).rejects.toEqual(expected)
  })

  it('treats any status but 200 as a rejection, even a success status', async () => {
    mockChannel(() => ({ json: 'made', status: 201 }))
    await expect(invoke('x')).rejects.toBe('made')
  })

  it('passes on a failure of the channel itself', async () => {
    const failure = new TypeError('Load failed')
    stubChannel({
      call() {
        throw failure
      },
    })
    await expect(invoke('x')).rejects.toBe(failure)
  })

  it('rejects with the reason when the channel fails to carry the call', async () => {
    stubChannel({ call: (_n, _b, _h, done) => setTimeout(() => done(0, 'the web process went away')) })
    const failure = await invoke('x').catch((e: unknown) => e)
    expect(failure).toBeInstanceOf(TypeError)
    expect((failure as TypeError).message).toBe('the web process went away')
  })

  it('rejects when the page has no channel', async () => {
    stubChannel(undefined)
    await expect(invoke('x')).rejects.toThrow('the command channel is not available')
  })
})
