import { afterEach, describe, expect, it, vi } from 'vitest'
import { event, getCurrentWindow, opener, os, path, Store } from '@/platform'
import { getAllWindows } from '@/platform/window'
import { mockChannel, tableChannel } from '../channel'

afterEach(() => vi.unstubAllGlobals())

// Each page-side call becomes exactly one command with these arguments, and its answer comes
// back as it is.
describe('module calls', () => {
  const win = getCurrentWindow()
  it.each<[string, () => Promise<unknown>, string, Record<string, unknown>, unknown]>([
    ['os.platform', () => os.platform(), 'plugin:os|platform', {}, 'linux'],
    ['os.arch', () => os.arch(), 'plugin:os|arch', {}, 'x86_64'],
    ['os.family', () => os.family(), 'plugin:os|family', {}, 'unix'],
    ['os.type', () => os.type(), 'plugin:os|os_type', {}, 'linux'],
    ['os.version', () => os.version(), 'plugin:os|version', {}, '6.1.0'],
    ['os.locale', () => os.locale(), 'plugin:os|locale', {}, null],
    ['os.exeExtension', () => os.exeExtension(), 'plugin:os|exe_extension', {}, ''],
    ['minimize', () => win.minimize(), 'plugin:window|minimize', {}, null],
    ['maximize', () => win.maximize(), 'plugin:window|maximize', {}, null],
    ['unmaximize', () => win.unmaximize(), 'plugin:window|unmaximize', {}, null],
    ['toggleMaximize', () => win.toggleMaximize(), 'plugin:window|toggle_maximize', {}, null],
    ['close', () => win.close(), 'plugin:window|close', {}, null],
    ['startDragging', () => win.startDragging(), 'plugin:window|start_dragging', {}, null],
    ['isMaximized', () => win.isMaximized(), 'plugin:window|is_maximized', {}, true],
    ['isFullscreen', () => win.isFullscreen(), 'plugin:window|is_fullscreen', {}, false],
    ['setFullscreen', () => win.setFullscreen(true), 'plugin:window|set_fullscreen', { value: true }, null],
    ['setSize', () => win.setSize({ width: 700, height: 600 }), 'plugin:window|set_size', { value: { width: 700, height: 600 } }, null],
    ['innerSize', () => win.innerSize(), 'plugin:window|inner_size', {}, { width: 2400, height: 1600 }],
    ['scaleFactor', () => win.scaleFactor(), 'plugin:window|scale_factor', {}, 2],
    ['monitorFromPoint', () => win.monitorFromPoint(5, 6), 'plugin:window|monitor_from_point', { x: 5, y: 6 }, null],
    ['path.join', () => path.join('a', 'b c'), 'plugin:path|join', { paths: ['a', 'b c'] }, 'a/b c'],
    ['path.resolveDirectory', () => path.resolveDirectory('AppData'), 'plugin:path|resolve_directory', { directory: 'AppData' }, '/d'],
    ['path.resolveDirectory with a path', () => path.resolveDirectory('AppCache', 'x'), 'plugin:path|resolve_directory', { directory: 'AppCache', path: 'x' }, '/c/x'],
    ['opener.openUrl', () => opener.openUrl('https://a.example/'), 'plugin:opener|open_url', { url: 'https://a.example/' }, null],
    ['opener.openUrl with an application', () => opener.openUrl('mailto:x@y', 'thunderbird'), 'plugin:opener|open_url', { url: 'mailto:x@y', with: 'thunderbird' }, null],
  ])('%s', async (_name, call, command, args, answer) => {
    const calls = mockChannel(() => ({ json: answer }))
    await expect(call()).resolves.toEqual(answer)
    expect(calls.map((c) => [c.name, c.args])).toEqual([[command, args]])
  })

  it('lists the windows, keeping the handle of this one', async () => {
    mockChannel(() => ({ json: ['main'] }))
    const windows = await getAllWindows()
    expect(windows).toHaveLength(1)
    expect(windows[0]).toBe(getCurrentWindow())
  })

  it('passes a refusal on as the rejection', async () => {
    mockChannel(() => ({ json: 'not allowed: plugin:opener|open_url', status: 403 }))
    await expect(opener.openUrl('file:///etc/passwd')).rejects.toBe('not allowed: plugin:opener|open_url')
  })
})

describe('Store', () => {
  function storeChannel() {
    const data = new Map<string, unknown>()
    return {
      data,
      calls: tableChannel({
        'plugin:store|load': () => 4,
        'plugin:store|get_store': ({ path: p }) => (p === 'settings.json' ? 4 : null),
        'plugin:store|get': ({ key }) => [data.get(key) ?? null, data.has(key)],
        'plugin:store|set': ({ key, value }) => (data.set(key, value), null),
        'plugin:store|has': ({ key }) => data.has(key),
        'plugin:store|delete': ({ key }) => data.delete(key),
        'plugin:store|keys': () => [...data.keys()],
        'plugin:store|values': () => [...data.values()],
        'plugin:store|entries': () => [...data.entries()],
        'plugin:store|length': () => data.size,
        'plugin:store|clear': () => (data.clear(), null),
        'plugin:store|save': () => null,
      }),
    }
  }

  it.each<[string, Record<string, unknown> | undefined, Record<string, unknown>]>([
    ['without options', undefined, { path: 'settings.json' }],
    ['with automatic saving', { autoSave: true }, { path: 'settings.json', autoSave: true }],
    ['with a debounce', { autoSave: 250 }, { path: 'settings.json', autoSave: 250 }],
    ['without automatic saving', { autoSave: false }, { path: 'settings.json', autoSave: false }],
  ])('opens a file %s', async (_case, options, args) => {
    const { calls } = storeChannel()
    const store = await Store.load('settings.json', options)
    expect(store.rid).toBe(4)
    expect(calls[0]).toMatchObject({ name: 'plugin:store|load', args })
  })

  it('keeps values, telling a stored null from a missing key', async () => {
    const { calls } = storeChannel()
    const store = await Store.load('settings.json')
    await store.set('player-settings', { volume: 80 })
    await store.set('gone', undefined)
    expect(await store.get('player-settings')).toEqual({ volume: 80 })
    expect(await store.get('gone')).toBeNull()
    expect(await store.get('missing')).toBeUndefined()
    expect(await store.has('gone')).toBe(true)
    expect(await store.keys()).toEqual(['player-settings', 'gone'])
    expect(await store.entries()).toEqual([['player-settings', { volume: 80 }], ['gone', null]])
    expect(await store.length()).toBe(2)
    expect(await store.delete('gone')).toBe(true)
    expect(await store.delete('gone')).toBe(false)
    await store.clear()
    expect(await store.values()).toEqual([])
    // Every call after opening names the store by its resource id.
    expect(calls.slice(1).every((c) => (c.args as { rid: number }).rid === 4)).toBe(true)
  })

  it('finds a store that is already open, or none', async () => {
    storeChannel()
    expect((await Store.get('settings.json'))?.rid).toBe(4)
    expect(await Store.get('other.json')).toBeNull()
  })
})

describe('event.listen', () => {
  const send = (name: string, payload: unknown) =>
    window.dispatchEvent(new CustomEvent('tovik:event', { detail: { event: name, payload } }))

  it('delivers the named event until told to stop', async () => {
    const calls = mockChannel(() => ({ json: 9 }))
    const seen: unknown[] = []
    const unlisten = await event.listen<number>('progress', (e) => seen.push([e.id, e.payload]))
    expect(calls.map((c) => [c.name, c.args])).toEqual([['plugin:event|listen', { event: 'progress' }]])
    send('progress', 1)
    send('other', 2)
    unlisten()
    send('progress', 3)
    expect(seen).toEqual([[9, 1]])
    // Stopping is the page's own affair: the core offers no call for it.
    expect(calls).toHaveLength(1)
  })

  it('does not keep listening when the core refuses', async () => {
    mockChannel(() => ({ json: 'not allowed', status: 403 }))
    const handler = vi.fn()
    await expect(event.listen('progress', handler)).rejects.toBe('not allowed')
    send('progress', 1)
    expect(handler).not.toHaveBeenCalled()
  })

  it('once delivers a single event', async () => {
    mockChannel(() => ({ json: 1 }))
    const handler = vi.fn()
    await event.once('done', handler)
    send('done', 'a')
    send('done', 'b')
    expect(handler).toHaveBeenCalledTimes(1)
  })
})
