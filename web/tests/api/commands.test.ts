import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('element-plus', () => ({ ElMessage: { error: vi.fn() } }))

import { ElMessage } from 'element-plus'
import * as api from '@/api'
import { mockChannel, type Answer } from '../channel'

const toast = vi.mocked(ElMessage.error)

beforeEach(() => {
  toast.mockClear()
  vi.spyOn(console, 'log').mockImplementation(() => {})
})
afterEach(() => vi.unstubAllGlobals())

const RESOURCE = { hash: 'h1', size: 1572864, res_type: 'video', url: 'https://m.example/a.m3u8', token: 't' }
const SURFACE = { m3u8_content: '#EXTM3U', token: 't', segment_count: 3 }
const LOGIN = { status: 'success', user_token: 'u', refresh_token: 'r', vendors: null, message: null }

describe('wrapper requests', () => {
  it.each<[string, () => Promise<unknown>, string, Record<string, unknown>]>([
    ['get_kvcache', () => api.get_kvcache('endpoint'), 'get_kvcache', { key: 'endpoint' }],
    ['set_kvcache', () => api.set_kvcache('username', 'ann'), 'set_kvcache', { key: 'username', value: 'ann' }],
    ['get_section_res_async', () => api.get_section_res_async('s1'), 'get_section_res', { sectionId: 's1' }],
    ['get_surface_m3u8_async', () => api.get_surface_m3u8_async('s1'), 'get_surface_m3u8', { sectionId: 's1' }],
    ['login_async', () => api.login_async('ann', 'pw', 'v2'), 'login', { username: 'ann', password: 'pw', vendorId: 'v2' }],
    ['login_async without a vendor', () => api.login_async('ann', 'pw'), 'login', { username: 'ann', password: 'pw', vendorId: '' }],
    ['refresh_login_async', () => api.refresh_login_async('r1'), 'refresh_login', { refreshToken: 'r1' }],
    ['send_sms_code_async', () => api.send_sms_code_async('13800000000'), 'send_sms_code', { phone: '13800000000', vendorId: '' }],
    ['login_by_sms_async', () => api.login_by_sms_async('13800000000', '1234', 'v'), 'login_by_sms', { phone: '13800000000', smsCode: '1234', vendorId: 'v' }],
    ['logout_async', () => api.logout_async(), 'logout', {}],
    ['connect_kx_async', () => api.connect_kx_async('main'), 'connect_kx', { endpoint: 'main' }],
  ])('%s', async (_name, call, command, args) => {
    const calls = mockChannel(() => ({ json: '{}' }))
    await call().catch(() => {})
    expect(calls.map((c) => [c.name, c.args])).toEqual([[command, args]])
  })
})

describe('key-value cache wrappers', () => {
  it.each([['stored text', 'main'], ['nothing stored', '']])('answer %s as it comes', async (_case, text) => {
    mockChannel(() => ({ json: text }))
    await expect(api.get_kvcache('endpoint')).resolves.toBe(text)
  })

  it('set answers null', async () => {
    mockChannel(() => ({ json: null }))
    await expect(api.set_kvcache('k', 'v')).resolves.toBeNull()
  })
})

describe('record wrappers', () => {
  const cases = [
    ['get_section_res_async', api.get_section_res_async, RESOURCE],
    ['get_surface_m3u8_async', api.get_surface_m3u8_async, SURFACE],
  ] as const

  it.each(cases)('%s parses a JSON answer', async (_name, wrapper, record) => {
    mockChannel(() => ({ json: JSON.stringify(record) }))
    await expect(wrapper('s1')).resolves.toEqual(record)
    expect(toast).not.toHaveBeenCalled()
  })

  // Each answer is a failure text, including texts that would parse as JSON but are no record.
  it.each(cases.flatMap(([name, wrapper]) =>
    ['Not logged in', '获取资源失败', '404', '"quoted"', '[1]', 'null', ''].map((text) => [name, text, wrapper] as const),
  ))('%s shows %j as an error toast and gives null', async (_name, text, wrapper) => {
    mockChannel(() => ({ json: text }))
    await expect(wrapper('s1')).resolves.toBeNull()
    expect(toast).toHaveBeenCalledExactlyOnceWith(text)
  })

  it('logs the section resource answer before reading it', async () => {
    const log = vi.mocked(console.log)
    mockChannel(() => ({ json: 'Not logged in' }))
    await api.get_section_res_async('s9')
    expect(log).toHaveBeenCalledWith('[DEBUG] get_section_res raw:', 's9', 'Not logged in')
  })

  it.each(cases)('%s passes a rejected call on', async (_name, wrapper) => {
    mockChannel(() => ({ json: 'Failed to fetch', status: 500 }))
    await expect(wrapper('s1')).rejects.toBe('Failed to fetch')
    expect(toast).not.toHaveBeenCalled()
  })
})

describe('login-family wrappers', () => {
  const cases = [
    ['login_async', () => api.login_async('ann', 'pw')],
    ['refresh_login_async', () => api.refresh_login_async('r')],
    ['send_sms_code_async', () => api.send_sms_code_async('138')],
    ['login_by_sms_async', () => api.login_by_sms_async('138', '1')],
  ] as const

  it.each(cases)('%s parses a LoginResult', async (_name, call) => {
    mockChannel(() => ({ json: JSON.stringify(LOGIN) }))
    await expect(call()).resolves.toEqual(LOGIN)
  })

  it.each(cases)('%s turns a text answer into an error result', async (_name, call) => {
    mockChannel(() => ({ json: 'Not logged in' }))
    await expect(call()).resolves.toMatchObject({ status: 'error', message: 'Not logged in' })
    expect(toast).not.toHaveBeenCalled()
  })

  it.each(cases)('%s passes a rejected call on', async (_name, call) => {
    mockChannel(() => ({ json: 'missing argument', status: 400 }))
    await expect(call()).rejects.toBe('missing argument')
  })
})

describe('session wrappers', () => {
  it('connect_kx_async gives true once the session has started', async () => {
    mockChannel(() => ({ json: null }))
    await expect(api.connect_kx_async('main')).resolves.toBe(true)
  })

  it.each<[string, Answer]>([
    ['the access point is refused', { json: '接入点格式无效', status: 400 }],
    ['the build is not accepted', { json: '请更新程序, 否则无法正常使用!', status: 400 }],
  ])('connect_kx_async rejects with the core text unchanged when %s', async (_case, answer) => {
    mockChannel(() => answer)
    await expect(api.connect_kx_async(' main')).rejects.toBe((answer as { json: string }).json)
  })

  it('logout_async resolves with nothing', async () => {
    mockChannel(() => ({ json: 'success' }))
    await expect(api.logout_async()).resolves.toBeUndefined()
  })
})
