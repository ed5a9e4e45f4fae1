import { afterEach, describe, expect, it, vi } from 'vitest'
import { installDragRegions } from '@/platform'
import { isDragPress } from '@/platform/drag'
import { mockChannel } from '../channel'

afterEach(() => {
  vi.unstubAllGlobals()
  document.body.replaceChildren()
})

function region() {
  const bar = document.createElement('div')
  bar.setAttribute('data-tovik-drag-region', '')
  const label = document.createElement('span')
  bar.append(label)
  document.body.append(bar)
  return { bar, label }
}

describe('drag regions', () => {
  it.each<[string, 'bar' | 'label', MouseEventInit, boolean]>([
    ['a primary press on the region', 'bar', { button: 0, buttons: 1, detail: 1 }, true],
    ['a press on a child of the region', 'label', { button: 0, buttons: 1, detail: 1 }, false],
    ['the second press of a double-click', 'bar', { button: 0, buttons: 1, detail: 2 }, false],
    ['a secondary press', 'bar', { button: 2, buttons: 2, detail: 1 }, false],
    ['a primary press while another button is held', 'bar', { button: 0, buttons: 3, detail: 1 }, false],
  ])('%s starts a move: %s', (_case, on, init, expected) => {
    const elements = region()
    const event = new MouseEvent('mousedown', { bubbles: true, ...init })
    elements[on].dispatchEvent(event)
    expect(isDragPress(event)).toBe(expected)
  })

  it('asks the core to move the window once per press, and stops when removed', async () => {
    const calls = mockChannel()
    const remove = installDragRegions()
    const { bar, label } = region()
    const press = (el: Element) =>
      el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, buttons: 1, detail: 1 }))
    press(bar)
    press(label)
    remove()
    press(bar)
    await vi.waitFor(() => expect(calls).toHaveLength(1))
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(calls.map((c) => c.name)).toEqual(['plugin:window|start_dragging'])
  })
})
