// The login screen against a stand-in of the core at the command call: a key-value cache in
// memory and scripted answers of the session start and the login family. The UI kit's toasts
// and busy overlay are recorded, so each command call also records what the screen showed.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { h, nextTick } from 'vue'
import { createMemoryHistory, createRouter, RouterView, type Router } from 'vue-router'
import ElementPlus from 'element-plus'
import { createPinia, setActivePinia } from 'pinia'
import Login from '@/views/Login.vue'
import { useCourseStore } from '@/stores/course'
import { COURSES, PLAYLIST } from '../courses/catalogue'
import type { LoginResult, Vendor } from '@/api'
import { mockChannel } from '../channel'

const ui = vi.hoisted(() => ({
  busy: { open: false, text: '' },
  toasts: [] as Array<[string, string]>,
}))

vi.mock('element-plus', async (importOriginal) => {
  const actual = await importOriginal<typeof import('element-plus')>()
  const toast = (type: string) => (message: string) => {
    ui.toasts.push([type, message])
  }
  const ElMessage = Object.assign((o: { type: string; message: string }) => toast(o.type)(o.message), {
    success: toast('success'),
    warning: toast('warning'),
    error: toast('error'),
    info: toast('info'),
  })
  const ElLoading = {
    ...actual.ElLoading,
    service: (options: { text?: string }) => {
      ui.busy.open = true
      ui.busy.text = options.text ?? ''
      return {
        setText: (text: string) => {
          ui.busy.text = text
        },
        close: () => {
          ui.busy.open = false
        },
      }
    },
  }
  return { ...actual, ElMessage, ElLoading }
})

// `reject`: the command call itself fails with that text, as the core rejects a call.
type Answer = Partial<LoginResult> | { raw: string } | { reject: string }
type Script = (args: Record<string, string>, call: number) => Answer

interface Core {
  kv: Record<string, string>
  connect?: (endpoint: string) => string | null // a text rejects the call
  login?: Script
  sms?: Script
  send?: Script
  refresh?: Script
}

interface Call {
  name: string
  args: Record<string, string>
  busy: string | null // the busy overlay's text, when it is shown
  overlay: string | null // the automatic-login overlay's text, when it is shown
  card: boolean // the login card is on the screen
  dialog: boolean // the vendor dialog is shown
  route: string
}

const SUCCESS: Answer = { status: 'success', user_token: 'ut-secret', refresh_token: 'rt-new' }
const vendors = (...ids: string[]): Vendor[] => ids.map((id) => ({ vendor_id: id, vendor_name: `商户 ${id}` }))
const choose = (...ids: string[]): Answer => ({ status: 'select_vendor', vendors: vendors(...ids) })

let wrapper: VueWrapper | null = null
let router: Router
let calls: Call[] = []
let core: Core
let consoleLines: string[] = []

function loginResult(answer: Exclude<Answer, { reject: string }>): string {
  if ('raw' in answer) return answer.raw
  return JSON.stringify({ status: 'error', user_token: null, refresh_token: null, vendors: null, message: null, ...answer })
}

async function start(setup: Partial<Core> = {}) {
  core = { kv: {}, ...setup }
  const counts: Record<string, number> = {}
  calls = []
  mockChannel(async ({ name, args }) => {
    const a = args as Record<string, string>
    await nextTick()
    calls.push({
      name,
      args: a,
      busy: ui.busy.open ? ui.busy.text : null,
      overlay: document.querySelector('.auto-login-text')?.textContent ?? null,
      card: document.querySelector('.login-card') !== null,
      dialog: dialogShown(),
      route: router.currentRoute.value.path,
    })
    const n = (counts[name] = (counts[name] ?? 0) + 1)
    const script = (s: Script | undefined) => {
      const answer: Answer = s ? s(a, n) : { status: 'error', message: 'unscripted' }
      return 'reject' in answer ? { json: answer.reject, status: 400 } : { json: loginResult(answer) }
    }
    switch (name) {
      case 'get_kvcache':
        return { json: core.kv[a.key] ?? '' }
      case 'set_kvcache':
        core.kv[a.key] = a.value
        return { json: null }
      case 'connect_kx': {
        const failure = core.connect?.(a.endpoint) ?? null
        return failure === null ? { json: null } : { json: failure, status: 400 }
      }
      case 'login':
        return script(core.login)
      case 'login_by_sms':
        return script(core.sms)
      case 'send_sms_code':
        return script(core.send)
      case 'refresh_login':
        return script(core.refresh)
      default:
        return { json: `command ${name} not found`, status: 400 }
    }
  })
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/', component: Login },
      { path: '/courses', component: { render: () => h('div', { class: 'courses' }, 'courses') } },
    ],
  })
  await router.push('/')
  await router.isReady()
  wrapper = mount({ render: () => h(RouterView) }, { global: { plugins: [router, ElementPlus] }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

const w = () => wrapper as VueWrapper
const names = () => calls.map((c) => c.name).filter((n) => n !== 'get_kvcache')
const callsOf = (name: string) => calls.filter((c) => c.name === name)
const writes = () => callsOf('set_kvcache').map((c) => [c.args.key, c.args.value])

async function type(selector: string, value: string) {
  await w().find(`${selector} input`).setValue(value)
}

async function useSms() {
  await w().findAll('.login-type input')[1].setValue(true)
  expect(w().find('.phone-input').exists()).toBe(true)
}

async function submit() {
  await w().find('.login-button').trigger('click')
  await flushPromises()
}

async function sendCode() {
  await w().find('.send-code-button').trigger('click')
  await flushPromises()
}

const dialogShown = () => w().find('.vendor-dialog').exists() && w().find('.vendor-dialog').isVisible()

async function chooseVendor(index: number) {
  await w().findAll('.vendor-list input')[index].setValue(true)
}

beforeEach(() => {
  setActivePinia(createPinia())
  ui.busy.open = false
  ui.toasts.length = 0
  localStorage.clear()
  consoleLines = []
  for (const level of ['log', 'error', 'warn', 'info'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
      consoleLines.push(args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))).join(' '))
    })
  }
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('mount', () => {
  it('prefills the access point and the user name, never the password', async () => {
    await start({ kv: { endpoint: 'school1', username: 'ann' } })
    expect((w().find('.endpoint-input input').element as HTMLInputElement).value).toBe('school1')
    expect((w().find('.username-input input').element as HTMLInputElement).value).toBe('ann')
    expect((w().find('.password-input input').element as HTMLInputElement).value).toBe('')
    expect(w().find('.endpoint-input input').attributes('maxlength')).toBe('8')
    expect(w().find('.login-heading').text()).toBe('登录')
    expect(w().findAll('.login-type .el-radio-button').map((b) => b.text())).toEqual(['密码登录', '短信登录'])
    expect(names()).toEqual([])
  })

  it('defaults to "main" and an empty user name', async () => {
    await start({ kv: { endpoint: '' } })
    expect((w().find('.endpoint-input input').element as HTMLInputElement).value).toBe('main')
    expect((w().find('.username-input input').element as HTMLInputElement).value).toBe('')
  })
})

describe('the student before', () => {
  // The login screen comes back after a logout, or when the student goes back to it; whoever
  // logs in next must not find the catalogue or the course of the one before.
  it('is forgotten when the screen is shown', async () => {
    const store = useCourseStore()
    store.$patch({ courses: COURSES, playlist: PLAYLIST })
    store.setCurrentCourse('c1')
    await start()
    expect(store.$state).toEqual({ courses: [], playlist: [], currentCourse: null, currentPlaylist: [] })
  })
})

describe('automatic login', () => {
  it('starts a session for the last access point, refreshes, keeps the new token and leaves', async () => {
    await start({
      kv: { endpoint: 'MAIN', username: 'ann', 'refresh_token:MAIN': 'rt-old', 'refresh_token:main': 'rt-other' },
      refresh: () => ({ status: 'success', user_token: 'ut', refresh_token: 'rt-next' }),
    })
    // The overlay stands in place of the card: never both at once.
    expect(calls.filter((c) => c.name !== 'get_kvcache').map((c) => [c.name, c.args, c.overlay, c.card])).toEqual([
      ['connect_kx', { endpoint: 'MAIN' }, '正在连接服务器...', false],
      ['refresh_login', { refreshToken: 'rt-old' }, '正在自动登录...', false],
      ['set_kvcache', { key: 'refresh_token:MAIN', value: 'rt-next' }, '正在自动登录...', false],
    ])
    expect(core.kv['refresh_token:main']).toBe('rt-other')
    expect(localStorage.getItem('currentUsername')).toBe('ann')
    expect(router.currentRoute.value.path).toBe('/courses')
    expect(ui.toasts).toEqual([])
  })

  it('keeps the stored token when the refresh hands out none, and no user name leaves currentUsername alone', async () => {
    await start({ kv: { 'refresh_token:main': 'rt-old' }, refresh: () => ({ status: 'success', user_token: 'ut' }) })
    expect(writes()).toEqual([])
    expect(core.kv['refresh_token:main']).toBe('rt-old')
    expect(localStorage.getItem('currentUsername')).toBeNull()
    expect(router.currentRoute.value.path).toBe('/courses')
  })

  it('does nothing without a stored token', async () => {
    await start({ kv: { endpoint: 'main', 'refresh_token:main': '' } })
    expect(names()).toEqual([])
    expect(w().find('.login-card').exists()).toBe(true)
  })

  it.each<[string, Partial<Core>]>([
    ['a refused token', { refresh: () => ({ status: 'error', message: '登录已过期，请重新登录' }) }],
    ['a vendor question', { refresh: () => choose('v1') }],
    ['an answer that is not JSON', { refresh: () => ({ raw: 'Refresh failed' }) }],
    ['a session start that fails', { connect: () => '无法连接到服务器，请检查网络或接入点设置' }],
  ])('gives the token up after %s and shows the card without a message', async (_case, setup) => {
    await start({ kv: { endpoint: 'demo', 'refresh_token:demo': 'rt-old' }, ...setup })
    expect(core.kv['refresh_token:demo']).toBe('')
    expect(w().find('.login-card').exists()).toBe(true)
    expect(w().find('.auto-login-overlay').exists()).toBe(false)
    expect(router.currentRoute.value.path).toBe('/')
    expect(ui.toasts).toEqual([])
    expect(consoleLines.some((l) => l.startsWith('Auto-login failed:'))).toBe(true)
  })
})

describe('result handling', () => {
  const types = [
    { type: 'password', command: 'login', name: 'ann', fill: async () => { await type('.username-input', 'ann'); await type('.password-input', 'pw-secret') } },
    { type: 'sms', command: 'login_by_sms', name: '13800000001', fill: async () => { await useSms(); await type('.phone-input', '13800000001'); await type('.code-input', '246810') } },
  ] as const

  const login = (t: (typeof types)[number], answer: Script, kv: Record<string, string> = {}) =>
    start({ kv: { endpoint: 'main', ...kv }, login: answer, sms: answer }).then(t.fill)

  it.each(types)('$type success stores token, access point and name in that order before leaving', async (t) => {
    await login(t, () => SUCCESS, { endpoint: 'old' })
    await type('.endpoint-input', 'MAIN')
    await submit()
    const [connect, command] = calls.filter((c) => ['connect_kx', t.command].includes(c.name))
    expect(connect).toMatchObject({ args: { endpoint: 'MAIN' }, busy: '正在连接服务器...' })
    expect(command).toMatchObject({ busy: '正在登录...' })
    expect(command.args.vendorId).toBe('')
    expect(writes()).toEqual([['refresh_token:MAIN', 'rt-new'], ['endpoint', 'MAIN'], ['username', t.name]])
    expect(callsOf('set_kvcache').every((c) => c.route === '/')).toBe(true)
    expect(localStorage.getItem('currentUsername')).toBe(t.name)
    expect(ui.busy.open).toBe(false)
    expect(router.currentRoute.value.path).toBe('/courses')
  })

  it.each(types)('$type success without a refresh token stores only access point and name', async (t) => {
    await login(t, () => ({ status: 'success', user_token: 'ut' }))
    await submit()
    expect(writes()).toEqual([['endpoint', 'main'], ['username', t.name]])
    expect(router.currentRoute.value.path).toBe('/courses')
  })

  it.each(types.flatMap((t) => [
    { t, answer: { status: 'error', message: '用户名或密码错误' }, text: '用户名或密码错误' },
    { t, answer: { status: 'error', message: '' }, text: '登录失败' },
    { t, answer: { raw: 'Unknown error' }, text: 'Unknown error' },
    { t, answer: { status: 'select_vendor', vendors: [] }, text: '未找到可用商户' },
    { t, answer: { status: 'select_vendor', vendors: null }, text: '未找到可用商户' },
  ] as Array<{ t: typeof t; answer: Answer; text: string }>))('$t.type answered $answer shows $text and stores nothing', async ({ t, answer, text }) => {
    await login(t, () => answer)
    await submit()
    expect(ui.toasts).toEqual([['error', text]])
    expect(writes()).toEqual([])
    expect(ui.busy.open).toBe(false)
    expect(router.currentRoute.value.path).toBe('/')
    expect(w().find('.login-card').exists()).toBe(true)
  })

  it.each(types)('$type with one vendor logs in again once with it on the same session', async (t) => {
    await login(t, (_a, n) => (n === 1 ? choose('v-only') : SUCCESS))
    await submit()
    expect(names().filter((n) => n === 'connect_kx' || n === t.command)).toEqual(['connect_kx', t.command, t.command])
    const again = callsOf(t.command)[1]
    expect(again.args.vendorId).toBe('v-only')
    expect(again.busy).toBe('正在登录...')
    expect(router.currentRoute.value.path).toBe('/courses')
  })

  // Only the repetition with an account's only vendor is bounded: the answer to it is handled
  // like any other, except that a single vendor again is a failure.
  it.each(types.flatMap((t) => [
    { t, second: { ...choose('v-only'), message: '请选择机构' }, toast: '请选择机构', dialog: false },
    { t, second: { ...choose('v-only'), message: '' }, toast: '登录失败', dialog: false },
    { t, second: choose('v1', 'v2'), toast: null, dialog: true },
    { t, second: choose(), toast: '未找到可用商户', dialog: false },
    { t, second: { status: 'select_vendor', vendors: null }, toast: '未找到可用商户', dialog: false },
  ] as Array<{ t: typeof t; second: Answer; toast: string | null; dialog: boolean }>))(
    '$t.type asked for a vendor again after the one repetition: $second.vendors', async ({ t, second, toast, dialog }) => {
      await login(t, (a, n) => (n === 1 ? choose('v-only') : a.vendorId === 'v2' ? SUCCESS : second))
      await submit()
      expect(callsOf(t.command).map((c) => c.args.vendorId)).toEqual(['', 'v-only'])
      expect(ui.toasts).toEqual(toast ? [['error', toast]] : [])
      expect(ui.busy.open).toBe(false)
      expect(dialogShown()).toBe(dialog)
      expect(router.currentRoute.value.path).toBe('/')
      if (!dialog) return
      expect(w().findAll('.vendor-list .el-radio').map((r) => r.text())).toEqual(['商户 v1', '商户 v2'])
      await chooseVendor(1)
      await w().find('.vendor-confirm').trigger('click')
      await flushPromises()
      expect(callsOf(t.command).map((c) => c.args.vendorId)).toEqual(['', 'v-only', 'v2'])
      expect(router.currentRoute.value.path).toBe('/courses')
    },
  )

  it.each(types.flatMap((t) => [
    { t, when: 'the first login', script: () => ({ reject: 'Not connected' }), commands: 1 },
    { t, when: 'the repetition with the only vendor', script: (_a: unknown, n: number) => (n === 1 ? choose('v-only') : { reject: 'Not connected' }), commands: 2 },
  ]))('$t.type: a rejected call during $when closes the overlay and shows its text', async ({ t, script, commands }) => {
    await login(t, script as Script)
    await submit()
    expect(callsOf(t.command)).toHaveLength(commands)
    expect(ui.toasts).toEqual([['error', 'Not connected']])
    expect(consoleLines).toContain('登录失败: Not connected')
    expect(ui.busy.open).toBe(false)
    expect(router.currentRoute.value.path).toBe('/')
    expect(w().find('.login-card').exists()).toBe(true)
  })

  it.each(types)('$type with several vendors logs in with the one chosen in the dialog', async (t) => {
    await login(t, (a) => (a.vendorId === 'v2' ? SUCCESS : choose('v1', 'v2')))
    await submit()
    expect(ui.busy.open).toBe(false)
    expect(dialogShown()).toBe(true)
    expect(w().find('.vendor-dialog .el-dialog__title').text()).toBe('选择商户')
    expect(w().find('.vendor-dialog .el-dialog__headerbtn').exists()).toBe(false)
    expect(w().findAll('.vendor-list .el-radio').map((r) => r.text())).toEqual(['商户 v1', '商户 v2'])
    expect(w().find('.vendor-confirm').attributes('disabled')).toBeDefined()
    // Neither Escape nor a click beside the dialog closes it.
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', bubbles: true }))
    const outside = w().find('.el-overlay-dialog')
    await outside.trigger('mousedown')
    await outside.trigger('mouseup')
    await outside.trigger('click')
    await flushPromises()
    expect(dialogShown()).toBe(true)
    await chooseVendor(1)
    expect(w().find('.vendor-confirm').attributes('disabled')).toBeUndefined()
    await w().find('.vendor-confirm').trigger('click')
    await flushPromises()
    expect(callsOf(t.command).map((c) => c.args.vendorId)).toEqual(['', 'v2'])
    expect(callsOf(t.command)[1].busy).toBe('正在登录...')
    // "确认" closed the dialog before the login went out.
    expect(callsOf(t.command)[1].dialog).toBe(false)
    expect(names().filter((n) => n === 'connect_kx')).toHaveLength(1)
    expect(router.currentRoute.value.path).toBe('/courses')
  })

  it('a failed session start shows the core text, logs it alone and keeps the cache', async () => {
    await start({ kv: { endpoint: 'main', username: 'ann' }, connect: () => '无法连接到服务器，请检查网络或接入点设置' })
    await type('.password-input', 'pw-secret')
    await submit()
    expect(ui.toasts).toEqual([['error', '无法连接到服务器，请检查网络或接入点设置']])
    expect(consoleLines).toContain('登录失败: 无法连接到服务器，请检查网络或接入点设置')
    expect(names()).toEqual(['connect_kx'])
    expect(ui.busy.open).toBe(false)
  })

  it.each([
    ['a code', '13800000001', ''],
    ['a phone number', '', '246810'],
  ])('an SMS submit without %s starts the session, then warns and sends nothing', async (_case, phone, code) => {
    await start({ kv: { endpoint: 'main' } })
    await useSms()
    await type('.phone-input', phone)
    await type('.code-input', code)
    await submit()
    expect(names()).toEqual(['connect_kx'])
    expect(ui.toasts).toEqual([['warning', '请输入手机号和验证码']])
    expect(ui.busy.open).toBe(false)
  })

  it.each(['submit', 'send code'])('an invalid access point on %s warns and starts nothing', async (action) => {
    await start({ kv: { endpoint: 'main' } })
    await useSms()
    await type('.phone-input', '13800000001')
    await type('.endpoint-input', ' main')
    if (action === 'submit') await submit()
    else await sendCode()
    expect(ui.toasts).toEqual([['warning', '请输入接入点：main 或 字母数字（不超过8位）']])
    expect(names()).toEqual([])
    expect(ui.busy.open).toBe(false)
  })
})

describe('sending the code', () => {
  async function smsScreen(setup: Partial<Core> = {}) {
    await start({ kv: { endpoint: 'main' }, ...setup })
    await useSms()
  }
  const button = () => w().find('.send-code-button')

  it('counts 60 seconds down with the button disabled, then offers the code again', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    await smsScreen({ send: () => ({ status: 'success' }) })
    expect(button().attributes('disabled')).toBeDefined()
    await type('.phone-input', '13800000001')
    expect(button().text()).toBe('发送验证码')
    expect(button().attributes('disabled')).toBeUndefined()
    await sendCode()
    const [connect, send] = calls.filter((c) => c.name === 'connect_kx' || c.name === 'send_sms_code')
    expect(connect.busy).toBe('正在连接服务器...')
    expect(send).toMatchObject({ args: { phone: '13800000001', vendorId: '' }, busy: '正在发送验证码...' })
    expect(ui.toasts).toEqual([['success', '验证码已发送']])
    expect(ui.busy.open).toBe(false)
    expect(button().text()).toBe('60s')
    expect(button().attributes('disabled')).toBeDefined()
    vi.advanceTimersByTime(59_000)
    await nextTick()
    expect(button().text()).toBe('1s')
    expect(button().attributes('disabled')).toBeDefined()
    vi.advanceTimersByTime(1_000)
    await nextTick()
    expect(button().text()).toBe('发送验证码')
    expect(button().attributes('disabled')).toBeUndefined()
  })

  it.each<[Answer, string]>([
    [{ status: 'error', message: '手机号未注册' }, '手机号未注册'],
    [{ status: 'error', message: null }, '发送验证码失败'],
    [{ status: 'select_vendor', vendors: [] }, '未找到可用商户'],
  ])('answered %j shows %s and starts no countdown', async (answer, text) => {
    await smsScreen({ send: () => answer })
    await type('.phone-input', '13800000009')
    await sendCode()
    expect(ui.toasts).toEqual([['error', text]])
    expect(button().text()).toBe('发送验证码')
  })

  it.each<[string, Script, number]>([
    ['the request', () => ({ reject: 'Not connected' }), 1],
    ['the repetition with the only vendor', (_a, n) => (n === 1 ? choose('v-solo') : { reject: 'Not connected' }), 2],
  ])('a rejected call during %s closes the overlay, shows its text and starts no countdown', async (_case, send, count) => {
    await smsScreen({ send })
    await type('.phone-input', '13800000003')
    await sendCode()
    expect(callsOf('send_sms_code')).toHaveLength(count)
    expect(ui.toasts).toEqual([['error', 'Not connected']])
    expect(ui.busy.open).toBe(false)
    expect(button().text()).toBe('发送验证码')
  })

  it('a single vendor is asked once more and then used for the SMS login', async () => {
    await smsScreen({
      send: (a) => (a.vendorId === 'v-solo' ? { status: 'success' } : choose('v-solo')),
      sms: () => SUCCESS,
    })
    await type('.phone-input', '13800000003')
    await sendCode()
    expect(callsOf('send_sms_code').map((c) => [c.args.vendorId, c.busy])).toEqual([['', '正在发送验证码...'], ['v-solo', null]])
    expect(ui.toasts).toEqual([['success', '验证码已发送']])
    expect(button().text()).toBe('60s')
    await type('.code-input', '112233')
    await submit()
    expect(callsOf('login_by_sms').map((c) => c.args)).toEqual([{ phone: '13800000003', smsCode: '112233', vendorId: 'v-solo' }])
    expect(router.currentRoute.value.path).toBe('/courses')
  })

  it('a single vendor asked for again fails the code request', async () => {
    await smsScreen({ send: () => ({ ...choose('v-solo'), message: '' }) })
    await type('.phone-input', '13800000003')
    await sendCode()
    expect(callsOf('send_sms_code')).toHaveLength(2)
    expect(ui.toasts).toEqual([['error', '发送验证码失败']])
    expect(button().text()).toBe('发送验证码')
  })

  it('several vendors: the chosen one sends the code and becomes the SMS vendor', async () => {
    await smsScreen({ send: (a) => (a.vendorId ? { status: 'success' } : choose('v-north', 'v-south')), sms: () => SUCCESS })
    await type('.phone-input', '13800000002')
    await sendCode()
    expect(dialogShown()).toBe(true)
    await chooseVendor(0)
    await w().find('.vendor-confirm').trigger('click')
    await flushPromises()
    expect(callsOf('send_sms_code').map((c) => c.args.vendorId)).toEqual(['', 'v-north'])
    expect(ui.toasts).toEqual([['success', '验证码已发送']])
    expect(dialogShown()).toBe(false)
    expect(button().text()).toBe('60s')
    expect(button().attributes('disabled')).toBeDefined()
    await type('.code-input', '135790')
    await submit()
    expect(callsOf('login_by_sms').map((c) => c.args.vendorId)).toEqual(['v-north'])
  })

  it('cancelling a code-request dialog forgets it: the next dialog continues a password login', async () => {
    await smsScreen({
      send: () => choose('v-north', 'v-south'),
      login: (a) => (a.vendorId ? SUCCESS : choose('v-north', 'v-south')),
    })
    await type('.phone-input', '13800000002')
    await sendCode()
    expect(dialogShown()).toBe(true)
    await chooseVendor(1)
    await w().find('.vendor-cancel').trigger('click')
    await flushPromises()
    expect(dialogShown()).toBe(false)
    expect(callsOf('send_sms_code')).toHaveLength(1)
    expect(button().text()).toBe('发送验证码')
    // The choice made in the cancelled dialog did not become the SMS vendor.
    await type('.code-input', '135790')
    await submit()
    expect(callsOf('login_by_sms').map((c) => c.args.vendorId)).toEqual([''])
    expect(dialogShown()).toBe(false)
    ui.toasts.length = 0
    await w().findAll('.login-type input')[0].setValue(true)
    await type('.username-input', 'multi')
    await type('.password-input', 'multi123')
    await submit()
    expect(dialogShown()).toBe(true)
    expect(w().find('.vendor-confirm').attributes('disabled')).toBeDefined()
    await chooseVendor(1)
    await w().find('.vendor-confirm').trigger('click')
    await flushPromises()
    expect(callsOf('send_sms_code')).toHaveLength(1)
    expect(callsOf('login').map((c) => c.args)).toEqual([
      { username: 'multi', password: 'multi123', vendorId: '' },
      { username: 'multi', password: 'multi123', vendorId: 'v-south' },
    ])
    expect(router.currentRoute.value.path).toBe('/courses')
  })
})

describe('credentials', () => {
  it('no password, code or token reaches the console, a toast or a stored value besides the refresh token', async () => {
    const secrets = ['pw-secret', '246810', 'ut-secret', 'rt-old']
    await start({
      kv: { endpoint: 'main', 'refresh_token:main': 'rt-old' },
      connect: () => null,
      refresh: () => ({ status: 'error', message: 'Refresh failed' }),
      login: () => ({ status: 'error', message: '用户名或密码错误' }),
      sms: () => SUCCESS,
    })
    await type('.username-input', 'ann')
    await type('.password-input', 'pw-secret')
    await submit()
    await useSms()
    await type('.phone-input', '13800000001')
    await type('.code-input', '246810')
    await submit()
    expect(router.currentRoute.value.path).toBe('/courses')
    const seen = [...consoleLines, ...ui.toasts.map((t) => t[1]), JSON.stringify(localStorage), JSON.stringify(core.kv)]
    for (const secret of secrets) expect(seen.filter((s) => s.includes(secret))).toEqual([])
    expect(core.kv).toEqual({ endpoint: 'main', username: '13800000001', 'refresh_token:main': 'rt-new' })
  })
})
