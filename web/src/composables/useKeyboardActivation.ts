// The keyboard's way through the page. Course cards, section and notice items, the entries of the
// side menu and the title bar's buttons are not native controls: `vActivate` makes each one a stop
// of Tab in the page's order and has Enter do what a click does, and Space too unless the control
// is a link (Space scrolls past a link, as on the web). A screen that opens puts the focus where
// the user goes on from (`useOpeningFocus`), and the shell keeps the focus from being left on
// nothing when the screen that held it is gone (`useRouteFocus`).
import { nextTick, onBeforeUnmount, watch, type Directive, type Ref } from 'vue'
import type { Router } from 'vue-router'

/**
 * The data attribute that marks the controls made here, holding the keys that press them; the
 * focus ring's style rule uses it.
 */
const MARK = 'keyboardActivation'

function isActivationKey(event: KeyboardEvent, control: HTMLElement): boolean {
  if (event.altKey || event.ctrlKey || event.metaKey || event.isComposing) return false
  const keys = control.dataset[MARK]
  return event.key === 'Enter' || (event.key === ' ' && keys === 'enter space')
}

function onKeydown(event: KeyboardEvent) {
  const control = event.currentTarget
  // A control inside the element (a link in it, a field) answers its own keys; a key that a
  // handler before this one has taken is not pressed twice.
  if (!(control instanceof HTMLElement) || event.target !== control) return
  if (!isActivationKey(event, control) || event.defaultPrevented) return
  // Space would scroll the screen, Enter would reach a form around the control.
  event.preventDefault()
  // A held key repeats: one press opens one thing.
  if (!event.repeat) control.click()
}

function enable(el: HTMLElement, role: string | undefined) {
  // The UI kit's menu items render their own tabindex of -1 (they expect arrow keys that a
  // vertical menu does not have), so the stop is set again after every update of the element.
  if (el.tabIndex !== 0) el.tabIndex = 0
  const wanted = role ?? el.getAttribute('role') ?? 'button'
  if (el.getAttribute('role') !== wanted) el.setAttribute('role', wanted)
  el.dataset[MARK] = wanted === 'link' ? 'enter' : 'enter space'
}

/**
 * `v-activate` (or `v-activate="'link'"`) on an element or on a component whose root is the
 * control: a Tab stop with the given role (the element's own, else "button") on which Enter, and
 * Space but on a link, click.
 */
export const vActivate: Directive<HTMLElement, string | undefined> = {
  // Before the element is in the page, so that a screen's opening focus finds a Tab stop.
  beforeMount(el, binding) {
    enable(el, binding.value)
    el.addEventListener('keydown', onKeydown)
  },
  updated(el, binding) {
    enable(el, binding.value)
  },
  beforeUnmount(el) {
    el.removeEventListener('keydown', onKeydown)
  },
}

/**
 * Whether the key goes to a control made by `vActivate` that answers it itself: a screen's own
 * keys (the player's Space) leave such a key to the focused control.
 */
export function activatesTarget(event: KeyboardEvent): boolean {
  const target = event.target
  return target instanceof HTMLElement && target.dataset[MARK] !== undefined && isActivationKey(event, target)
}

// The element that held the focus when the latest navigation began (the menu entry or button
// that asked for it), and the content area that takes the focus when nothing holds it.
let heldAtNavigation: Element | null = null
let contentArea: HTMLElement | null = null

/** The focus is on nothing: its element has gone with the screen that held it. */
function focusLost(): boolean {
  const active = document.activeElement
  return !active || active === document.body || !active.isConnected
}

/** The focus is not one the user chose on the screen now shown, so a screen may move it. */
function focusUnclaimed(): boolean {
  const active = document.activeElement
  return focusLost() || active === contentArea || active === heldAtNavigation
}

/** Focuses `el` when the focus has been lost (its element is gone), and answers whether it did. */
export function keepFocus(el: HTMLElement | null | undefined): boolean {
  if (!el || !focusLost()) return false
  el.focus()
  return true
}

/**
 * The shell's part: after every navigation, once the new screen is drawn, a focus that went with
 * the old screen goes to `area` (focusable by script only), so that Tab goes on from the new
 * screen's start and the keys reach the page, not nothing.
 */
export function useRouteFocus(router: Router, area: Ref<HTMLElement | null>) {
  const removeBefore = router.beforeEach(() => {
    heldAtNavigation = document.activeElement
  })
  const removeAfter = router.afterEach((_to, _from, failure) => {
    if (failure) return
    void nextTick(() => {
      contentArea = area.value
      if (focusLost()) area.value?.focus({ preventScroll: true })
    })
  })
  onBeforeUnmount(() => {
    removeBefore()
    removeAfter()
    contentArea = null
  })
}

/**
 * A screen's part: once `target` answers an element (the first course card, the selected notice),
 * the focus goes there, unless the user has put it elsewhere since the screen was opened. The
 * screen's content may arrive later than the screen; the first element answered decides.
 */
export function useOpeningFocus(target: () => HTMLElement | null | undefined) {
  let done = false
  watch(
    target,
    (el) => {
      if (done || !el) return
      done = true
      // Once the update that drew the element has ended, with its children's own hooks.
      void nextTick(() => {
        if (!el.isConnected || !focusUnclaimed()) return
        el.focus()
        heldAtNavigation = null
      })
    },
    { immediate: true, flush: 'post' },
  )
}
