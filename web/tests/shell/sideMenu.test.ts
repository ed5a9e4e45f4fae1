import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent } from 'vue'
import { mount } from '@vue/test-utils'
import { useSideMenu } from '@/components/shell/sideMenu'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

function menu() {
  let api!: ReturnType<typeof useSideMenu>
  const wrapper = mount(
    defineComponent({
      setup() {
        api = useSideMenu()
        return () => null
      },
    }),
  )
  return { ...api, wrapper }
}

describe('side menu width', () => {
  it('starts wide and stays wide until the pointer first leaves', () => {
    const m = menu()
    vi.advanceTimersByTime(10_000)
    expect(m.collapsed.value).toBe(false)
  })

  it('narrows 500 ms after the pointer leaves, not before', () => {
    const m = menu()
    m.onEnter()
    m.onLeave()
    vi.advanceTimersByTime(499)
    expect(m.collapsed.value).toBe(false)
    vi.advanceTimersByTime(1)
    expect(m.collapsed.value).toBe(true)
  })

  it('stays wide when the pointer comes back within 500 ms', () => {
    const m = menu()
    m.onLeave()
    vi.advanceTimersByTime(300)
    m.onEnter()
    vi.advanceTimersByTime(1000)
    expect(m.collapsed.value).toBe(false)
    m.onLeave()
    vi.advanceTimersByTime(499)
    m.onEnter()
    vi.advanceTimersByTime(1000)
    expect(m.collapsed.value).toBe(false)
  })

  it('widens at once when the pointer enters a narrow menu', () => {
    const m = menu()
    m.onLeave()
    vi.advanceTimersByTime(500)
    m.onEnter()
    expect(m.collapsed.value).toBe(false)
  })

  it('stays narrow after the toggle narrowed it while the pointer was inside', () => {
    const m = menu()
    m.onEnter()
    m.toggle()
    expect(m.collapsed.value).toBe(true)
    m.onLeave()
    expect(vi.getTimerCount()).toBe(0)
    vi.advanceTimersByTime(1000)
    expect(m.collapsed.value).toBe(true)
  })

  it('toggles back and forth while the pointer is inside', () => {
    const m = menu()
    m.onEnter()
    m.toggle()
    m.toggle()
    expect(m.collapsed.value).toBe(false)
    m.onLeave()
    vi.advanceTimersByTime(500)
    expect(m.collapsed.value).toBe(true)
  })

  it('leaves no timer behind when the shell goes away', () => {
    const m = menu()
    m.onLeave()
    m.wrapper.unmount()
    expect(vi.getTimerCount()).toBe(0)
  })
})
