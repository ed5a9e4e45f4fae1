import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

vi.mock('element-plus', async (importOriginal) => ({
  ...(await importOriginal<typeof import('element-plus')>()),
  ElMessage: { success: vi.fn(), error: vi.fn(), warning: vi.fn() },
  ElMessageBox: { confirm: vi.fn() },
}))

import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createMemoryHistory, createRouter, type Router } from 'vue-router'
import ElementPlus, { ElMessage, ElMessageBox } from 'element-plus'
import { createPinia, setActivePinia } from 'pinia'
import Settings from '@/views/Settings.vue'
import { useCourseStore } from '@/stores/course'
import { COURSES, PLAYLIST } from '../courses/catalogue'
import { routes } from '@/router'
import { cacheClearedMessage, checkPasswordForm, formFromRecord, recordFromForm } from '@/components/settings/form'
import { DEFAULT_PLAYER_SETTINGS, readPlayerSettings } from '@/stores/playerSettings'
import { tableChannel, type ChannelCall } from '../channel'

// Every message shown, in the order shown, as [level, text].
const messages = () =>
  (['success', 'error', 'warning'] as const)
    .flatMap((level) => {
      const mock = vi.mocked(ElMessage[level]).mock
      return mock.calls.map((c, i) => ({ order: mock.invocationCallOrder[i], shown: [level, c[0]] }))
    })
    .sort((a, b) => a.order - b.order)
    .map((m) => m.shown)
const confirm = vi.mocked(ElMessageBox.confirm)

describe('player settings record into the form', () => {
  const FULL = { volume: 35, isMuted: true, playbackSpeed: 1.5, showSubtitles: false, subtitleSize: 'large' }
  it.each<[string, unknown, Record<string, unknown> | null]>([
    ['a full record', FULL, { playbackSpeed: 1.5, defaultVolume: 35, showSubtitles: false, subtitleSize: 'large', isMuted: true }],
    ['an empty record', {}, { playbackSpeed: 1, defaultVolume: 80, showSubtitles: true, subtitleSize: 'medium', isMuted: false }],
    ['null fields', { volume: null, isMuted: null, playbackSpeed: null, subtitleSize: null },
      { playbackSpeed: 1, defaultVolume: 80, showSubtitles: true, subtitleSize: 'medium', isMuted: false }],
    ['zero and empty fields', { volume: 0, playbackSpeed: 0, subtitleSize: '', isMuted: false, showSubtitles: false },
      { playbackSpeed: 1, defaultVolume: 0, showSubtitles: false, subtitleSize: 'medium', isMuted: false }],
    ['no record', undefined, null],
    ['a stored null', null, null],
    ['a value that is no record', 'loud', null],
  ])('%s', (_case, stored, form) => {
    expect(formFromRecord(stored)).toEqual(form)
  })

  it('saves the record whole under the player names, a volume of 0 kept', () => {
    const form = formFromRecord({ volume: 0, isMuted: true })!
    expect(recordFromForm(form)).toEqual({ volume: 0, isMuted: true, playbackSpeed: 1, showSubtitles: true, subtitleSize: 'medium' })
  })

  it('the player reads missing or null fields as their defaults', () => {
    expect(readPlayerSettings({ volume: 0, playbackSpeed: null, showSubtitles: null })).toEqual({ ...DEFAULT_PLAYER_SETTINGS, volume: 0 })
    expect(readPlayerSettings(undefined)).toEqual(DEFAULT_PLAYER_SETTINGS)
  })
})

describe('texts', () => {
  it.each([
    [0, '视频缓存已清理，释放 0.00 MB'],
    [1572864, '视频缓存已清理，释放 1.50 MB'],
    [1048575, '视频缓存已清理，释放 1.00 MB'],
    [5 * 1024 ** 4, '视频缓存已清理，释放 5242880.00 MB'],
  ])('%d bytes freed', (bytes, text) => expect(cacheClearedMessage(bytes)).toBe(text))

  it.each([
    ['', '', '', { level: 'warning', message: '请输入当前密码' }],
    ['', 'b', 'c', { level: 'warning', message: '请输入当前密码' }],
    ['a', '', 'c', { level: 'warning', message: '请输入新密码' }],
    ['a', 'b', 'c', { level: 'error', message: '两次输入的新密码不一致' }],
    ['a', 'b', 'b', null],
    ['a', 'a', 'a', null],
  ])('password form %j %j %j', (currentPassword, newPassword, confirmPassword, complaint) => {
    expect(checkPasswordForm({ currentPassword, newPassword, confirmPassword })).toEqual(complaint)
  })
})

// The screen against a stand-in core: a store file as a map, the key-value cache as another.
interface Core {
  deviceId?: string | Error
  store: Map<string, unknown>
  kv: Map<string, string>
  changePassword?: (args: unknown) => unknown
  clearVideoCache?: () => unknown
  resetDeviceId?: () => unknown
  /** Commands (and page-module calls) that fail with "<name> failed". */
  fail?: string[]
}

let wrapper: VueWrapper | null = null
let calls: ChannelCall[] = []
let router: Router
// What the screen did, in order: the commands it called, local-storage removals, route changes.
let order: string[] = []

beforeEach(() => {
  setActivePinia(createPinia())
  vi.spyOn(console, 'error').mockImplementation(() => {})
  for (const m of [ElMessage.success, ElMessage.error, ElMessage.warning]) vi.mocked(m).mockClear()
  confirm.mockReset()
  localStorage.clear()
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

async function open(core: Core) {
  vi.stubGlobal('innerWidth', 1200)
  order = []
  const table: Record<string, (args: any) => unknown> = {
    'plugin:os|platform': () => 'linux',
    get_device_id: () => {
      if (core.deviceId instanceof Error) throw core.deviceId
      return core.deviceId ?? '0a1b2c3d-0000-4000-8000-000000000000'
    },
    'plugin:store|load': () => 7,
    'plugin:store|get': ({ key }) => [core.store.get(key) ?? null, core.store.has(key)],
    'plugin:store|set': ({ key, value }) => (core.store.set(key, value), null),
    'plugin:store|keys': () => [...core.store.keys()],
    'plugin:store|delete': ({ key }) => core.store.delete(key),
    change_password: (args) => core.changePassword?.(args) ?? 'success',
    clear_video_cache: () => core.clearVideoCache?.() ?? 0,
    logout: () => 'success',
    get_kvcache: ({ key }) => core.kv.get(key) ?? '',
    set_kvcache: ({ key, value }) => (core.kv.set(key, value), null),
    reset_device_id: () => core.resetDeviceId?.() ?? 'success',
    shutdown_app: () => null,
  }
  calls = tableChannel(
    Object.fromEntries(
      Object.entries(table).map(([name, answer]) => [
        name,
        (args: unknown) => {
          order.push(name)
          if (core.fail?.includes(name)) throw new Error(`${name} failed`)
          return answer(args)
        },
      ]),
    ),
  )
  const removeItem = Storage.prototype.removeItem
  vi.spyOn(Storage.prototype, 'removeItem').mockImplementation(function (this: Storage, key: string) {
    order.push(`localStorage.removeItem ${key}`)
    removeItem.call(this, key)
  })
  router = createRouter({ history: createMemoryHistory(), routes })
  router.beforeEach((to) => void order.push(`route ${to.path}`))
  await router.push('/settings')
  await router.isReady()
  wrapper = mount(Settings, { global: { plugins: [router, ElementPlus] }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

const core = (over: Partial<Core> = {}): Core => ({ store: new Map(), kv: new Map(), ...over })
const button = (cls: string) => document.querySelector<HTMLElement>(`.${cls}`)!
async function click(cls: string) {
  button(cls).click()
  await flushPromises()
}
const names = () => calls.map((c) => c.name)

describe('settings screen', () => {
  it('shows the stored record and saves it whole', async () => {
    const c = core({ store: new Map<string, unknown>([['player-settings', { volume: 0, isMuted: true, playbackSpeed: 0 }]]) })
    await open(c)
    expect((wrapper!.find('.device-id-input input').element as HTMLInputElement).value).toBe('0a1b2c3d-0000-4000-8000-000000000000')
    expect(wrapper!.find('.volume-slider .el-slider__button-wrapper').attributes('aria-valuenow')).toBe('0')
    await click('save-button')
    expect(c.store.get('player-settings')).toEqual({ volume: 0, isMuted: true, playbackSpeed: 1, showSubtitles: true, subtitleSize: 'medium' })
    expect(messages()).toEqual([['success', '设置已保存']])
    // The store was opened after the identifier was read, with automatic saving.
    const load = calls.find((x) => x.name === 'plugin:store|load')!
    expect(load.args).toEqual({ path: 'settings.json', autoSave: true })
    expect(names().indexOf('get_device_id')).toBeLessThan(names().indexOf('plugin:store|load'))
  })

  it('without an identifier opens no store and answers 存储未初始化', async () => {
    await open(core({ deviceId: new Error('no id') }))
    expect((wrapper!.find('.device-id-input input').element as HTMLInputElement).value).toBe('获取设备 ID 失败')
    await click('save-button')
    await click('clear-history-button')
    expect(messages()).toEqual([['error', '存储未初始化'], ['error', '存储未初始化']])
    expect(names()).not.toContain('plugin:store|load')
  })

  it('clears only the playback positions', async () => {
    const c = core({
      store: new Map<string, unknown>([
        ['player-settings', { volume: 50 }],
        ['playback-abc', { position: 12.5 }],
        ['playback-', { position: 1 }],
        ['xplayback-def', { position: 3 }],
        ['playback-def', { position: 4 }],
      ]),
    })
    await open(c)
    await click('clear-history-button')
    expect([...c.store.keys()]).toEqual(['player-settings', 'xplayback-def'])
    expect(messages()).toEqual([['success', '播放记录已清除']])
    await click('clear-history-button')
    expect(messages()).toEqual([['success', '播放记录已清除'], ['success', '播放记录已清除']])
  })

  it('clears the cache after its confirmation and tells the size freed', async () => {
    const c = core({ clearVideoCache: () => 1572864 })
    await open(c)
    confirm.mockRejectedValueOnce('cancel')
    await click('clear-cache-button')
    expect(names()).not.toContain('clear_video_cache')
    confirm.mockResolvedValueOnce('confirm' as never)
    await click('clear-cache-button')
    expect(confirm).toHaveBeenLastCalledWith('确定清理所有本地视频缓存？清理后再次播放需要重新下载。', '提示', {
      confirmButtonText: '确定',
      cancelButtonText: '取消',
      type: 'warning',
    })
    expect(messages()).toEqual([['success', '视频缓存已清理，释放 1.50 MB']])
    c.clearVideoCache = () => { throw new Error('Permission denied') }
    confirm.mockResolvedValueOnce('confirm' as never)
    await click('clear-cache-button')
    expect(messages()).toContainEqual(['error', '清理视频缓存失败: Permission denied'])
  })

  it('runs the password tests in order; a mismatch never reaches the core', async () => {
    const c = core()
    await open(c)
    await click('password-button')
    const fill = async (cls: string, value: string) => {
      const input = document.querySelector<HTMLInputElement>(`.${cls} input`)!
      input.value = value
      input.dispatchEvent(new Event('input'))
      await flushPromises()
    }
    await click('confirm-password-button')
    await fill('current-password', 'old')
    await click('confirm-password-button')
    await fill('new-password', 'new1')
    await fill('confirm-password', 'new2')
    await click('confirm-password-button')
    expect(messages()).toEqual([['warning', '请输入当前密码'], ['warning', '请输入新密码'], ['error', '两次输入的新密码不一致']])
    expect(names()).not.toContain('change_password')

    c.changePassword = () => '原密码错误'
    await fill('confirm-password', 'new1')
    await click('confirm-password-button')
    expect(messages()).toContainEqual(['error', '密码修改失败: 原密码错误'])
    expect(document.querySelector<HTMLInputElement>('.current-password input')!.value).toBe('old')

    c.changePassword = () => 'success'
    await click('confirm-password-button')
    expect(calls.filter((x) => x.name === 'change_password').map((x) => x.args)).toEqual([
      { oldPassword: 'old', newPassword: 'new1' },
      { oldPassword: 'old', newPassword: 'new1' },
    ])
    expect(messages()).toContainEqual(['success', '密码修改成功'])
    for (const cls of ['current-password', 'new-password', 'confirm-password'])
      expect(document.querySelector<HTMLInputElement>(`.${cls} input`)!.value).toBe('')
  })

  it.each([
    ['no stored access point', undefined, 'refresh_token:main'],
    ['an empty access point', '', 'refresh_token:main'],
    ['a stored access point', 'school1', 'refresh_token:school1'],
  ])('logs out with %s and empties the refresh token under it', async (_case, endpoint, key) => {
    const c = core()
    if (endpoint !== undefined) c.kv.set('endpoint', endpoint)
    c.kv.set(key, 'rt-1')
    c.kv.set('username', 'student')
    localStorage.setItem('currentUsername', 'student')
    await open(c)
    confirm.mockResolvedValueOnce('confirm' as never)
    await click('logout-button')
    await flushPromises()
    expect(confirm).toHaveBeenCalledWith('确定退出登录？', '提示', expect.objectContaining({ type: 'warning' }))
    expect(c.kv.get(key)).toBe('')
    expect(c.kv.get('username')).toBe('student')
    expect(localStorage.getItem('currentUsername')).toBeNull()
    expect(router.currentRoute.value.path).toBe('/')
    expect(order.slice(order.indexOf('logout'))).toEqual([
      'logout', 'get_kvcache', 'set_kvcache', 'localStorage.removeItem currentUsername', 'route /',
    ])
  })

  // The next student must not find this one's catalogue or course in the page; a logout that the
  // core refused, or that was cancelled, leaves the student logged in with everything in place.
  it.each([
    ['a logout', true, [], true],
    ['a logout whose later step fails', true, ['set_kvcache'], true],
    ['a refused logout', false, ['logout'], true],
    ['a cancelled logout', false, [], false],
  ])('after %s the course store is empty: %s', async (_case, emptied, fail, confirmedIt) => {
    const store = useCourseStore()
    store.$patch({ courses: COURSES, playlist: PLAYLIST })
    store.setCurrentCourse('c1')
    await open(core({ fail }))
    if (confirmedIt) confirm.mockResolvedValueOnce('confirm' as never)
    else confirm.mockRejectedValueOnce('cancel')
    await click('logout-button')
    expect(store.courses.length === 0 && store.playlist.length === 0).toBe(emptied)
    expect(store.currentCourse === null && store.currentPlaylist.length === 0).toBe(emptied)
  })

  it('a cancelled logout changes nothing', async () => {
    const c = core()
    c.kv.set('refresh_token:main', 'rt-1')
    await open(c)
    confirm.mockRejectedValueOnce('cancel')
    await click('logout-button')
    expect(names()).not.toContain('logout')
    expect(c.kv.get('refresh_token:main')).toBe('rt-1')
    expect(router.currentRoute.value.path).toBe('/settings')
  })

  it('ends the program 1,500 ms after a successful reset, and not after a failed one', async () => {
    const c = core({ resetDeviceId: () => { throw new Error('EACCES') } })
    await open(c)
    vi.useFakeTimers()
    await click('reset-device-button')
    await click('confirm-reset-button')
    expect(messages()).toEqual([['error', '重置设备 ID 失败']])
    await vi.advanceTimersByTimeAsync(5000)
    expect(names()).not.toContain('shutdown_app')

    c.resetDeviceId = () => 'success'
    await click('confirm-reset-button')
    expect(messages()).toContainEqual(['success', '设备 ID 已重置，应用将重启'])
    await vi.advanceTimersByTimeAsync(1499)
    expect(names()).not.toContain('shutdown_app')
    await vi.advanceTimersByTimeAsync(1)
    expect(names().filter((n) => n === 'shutdown_app')).toHaveLength(1)
  })
})

// Whether the dialog of this class is open on the screen (the UI kit keeps a closed one hidden).
const dialogOpen = (cls: string) => {
  const dialog = wrapper!.find(`.${cls}`)
  return dialog.exists() && dialog.isVisible()
}

async function fillPassword(current: string, next: string, confirmation = next) {
  for (const [cls, value] of [['current-password', current], ['new-password', next], ['confirm-password', confirmation]]) {
    const input = document.querySelector<HTMLInputElement>(`.${cls} input`)!
    input.value = value
    input.dispatchEvent(new Event('input'))
  }
  await flushPromises()
}

describe('settings dialogs', () => {
  it.each<[string, (args: unknown) => unknown, string]>([
    ['an answer other than success', () => '原密码错误', '密码修改失败: 原密码错误'],
    ['a rejected call', () => { throw new Error('Not logged in') }, '密码修改失败: Not logged in'],
  ])('the password dialog stays open with its fields after %s', async (_case, changePassword, text) => {
    await open(core({ changePassword }))
    await click('password-button')
    expect(dialogOpen('password-dialog')).toBe(true)
    await fillPassword('old', 'new1')
    await click('confirm-password-button')
    expect(messages()).toEqual([['error', text]])
    expect(dialogOpen('password-dialog')).toBe(true)
    expect(document.querySelector<HTMLInputElement>('.new-password input')!.value).toBe('new1')
  })

  it('the password dialog closes after a change and opens again empty', async () => {
    await open(core())
    await click('password-button')
    await fillPassword('old', 'new1')
    await click('confirm-password-button')
    expect(messages()).toEqual([['success', '密码修改成功']])
    expect(dialogOpen('password-dialog')).toBe(false)
    await click('password-button')
    expect(dialogOpen('password-dialog')).toBe(true)
    for (const cls of ['current-password', 'new-password', 'confirm-password'])
      expect(document.querySelector<HTMLInputElement>(`.${cls} input`)!.value).toBe('')
  })

  it('the reset dialog closes on "取消", stays open after a failed reset and closes after a good one', async () => {
    const c = core()
    await open(c)
    await click('reset-device-button')
    expect(dialogOpen('reset-dialog')).toBe(true)
    expect(wrapper!.find('.reset-dialog .el-dialog__title').text()).toBe('重置设备 ID')
    await click('cancel-reset-button')
    expect(dialogOpen('reset-dialog')).toBe(false)
    expect(names()).not.toContain('reset_device_id')

    c.fail = ['reset_device_id']
    await click('reset-device-button')
    await click('confirm-reset-button')
    expect(messages()).toEqual([['error', '重置设备 ID 失败']])
    expect(dialogOpen('reset-dialog')).toBe(true)

    vi.useFakeTimers()
    c.fail = []
    await click('confirm-reset-button')
    expect(messages()).toEqual([['error', '重置设备 ID 失败'], ['success', '设备 ID 已重置，应用将重启']])
    expect(dialogOpen('reset-dialog')).toBe(false)
    await vi.advanceTimersByTimeAsync(1500)
  })
})

describe('failures the screen names', () => {
  it('a store that cannot be read says 加载设置失败 and keeps the form as it starts', async () => {
    await open(core({ fail: ['plugin:store|get'] }))
    expect(messages()).toEqual([['error', '加载设置失败']])
    expect(wrapper!.find('.volume-slider .el-slider__button-wrapper').attributes('aria-valuenow')).toBe('80')
  })

  it.each([
    ['save-button', 'plugin:store|set', '保存设置失败'],
    ['clear-history-button', 'plugin:store|keys', '清除播放记录失败'],
    ['clear-history-button', 'plugin:store|delete', '清除播放记录失败'],
  ])('%s: a failing %s says %s', async (button, command, text) => {
    const c = core({ store: new Map<string, unknown>([['playback-abc', { position: 1 }]]) })
    await open(c)
    c.fail = [command]
    await click(button)
    expect(messages()).toEqual([['error', text]])
  })

  // Each step of the logout runs only when the one before it worked.
  it.each([
    ['logout', ['logout']],
    ['get_kvcache', ['logout', 'get_kvcache']],
    ['set_kvcache', ['logout', 'get_kvcache', 'set_kvcache']],
  ])('a failing %s says 退出登录失败 and skips the steps after it', async (command, done) => {
    const c = core({ fail: [command] })
    c.kv.set('refresh_token:main', 'rt-1')
    localStorage.setItem('currentUsername', 'student')
    await open(c)
    confirm.mockResolvedValueOnce('confirm' as never)
    await click('logout-button')
    expect(messages()).toEqual([['error', '退出登录失败']])
    expect(order.slice(order.indexOf('logout'))).toEqual(done)
    expect(localStorage.getItem('currentUsername')).toBe('student')
    expect(router.currentRoute.value.path).toBe('/settings')
  })
})
