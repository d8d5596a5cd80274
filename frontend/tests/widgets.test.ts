import { afterEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h, nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import BaseModal from '../src/components/BaseModal.vue'
import ConfirmHost from '../src/components/ConfirmHost.vue'
import { answerConfirm, confirmDialog, confirmState } from '../src/lib/confirm'
import { toast, toasts } from '../src/lib/toast'

const escape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))

afterEach(() => {
  answerConfirm(false)
  document.body.innerHTML = ''
})

describe('BaseModal', () => {
  it('a closable dialog closes on its close button, Escape and a press outside', async () => {
    const w = mount(BaseModal, { props: { title: '新增账号' }, slots: { default: '<p class="inside">x</p>' } })
    await w.get('[data-test=modal-close]').trigger('click')
    escape()
    await w.get('[data-test=modal-mask]').trigger('mousedown')
    await w.get('.inside').trigger('mousedown')
    await w.get('.modal').trigger('mousedown')
    expect(w.emitted('close')).toHaveLength(3)
  })

  it('a non-closable dialog has no close button and ignores Escape and presses outside', async () => {
    const w = mount(BaseModal, { props: { title: '请先修改初始密码', closable: false } })
    expect(w.find('[data-test=modal-close]').exists()).toBe(false)
    escape()
    await w.get('[data-test=modal-mask]').trigger('mousedown')
    expect(w.emitted('close')).toBeUndefined()
  })

  it('draws the foot strip only with a footer, and the size class', () => {
    const plain = mount(BaseModal, { props: { size: 'sm', desc: '说明' } })
    expect(plain.find('.modal-foot').exists()).toBe(false)
    expect(plain.get('.modal').classes()).toContain('modal-sm')
    expect(plain.get('.modal-desc').text()).toBe('说明')
    const withFoot = mount(BaseModal, { slots: { footer: '<button>保存</button>' } })
    expect(withFoot.find('.modal-foot').exists()).toBe(true)
  })

  it('Escape reaches only the innermost dialog, none under a confirmation, none once hidden', () => {
    const outerClose = vi.fn()
    const innerClose = vi.fn()
    const outer = mount(BaseModal, { props: { onClose: outerClose } })
    const inner = mount(BaseModal, { props: { onClose: innerClose } })
    escape()
    expect([outerClose.mock.calls.length, innerClose.mock.calls.length]).toEqual([0, 1])

    inner.unmount()
    void confirmDialog({ message: '确定？' })
    escape()
    expect(outerClose).not.toHaveBeenCalled()
    answerConfirm(false)
    escape()
    expect(outerClose).toHaveBeenCalledTimes(1)

    outer.unmount()
    escape()
    expect(outerClose).toHaveBeenCalledTimes(1)
    expect(innerClose).toHaveBeenCalledTimes(1)
  })
})

describe('confirmDialog', () => {
  const Host = defineComponent(() => () => h(ConfirmHost))

  it.each([
    ['confirm-ok', 'click', true],
    ['confirm-cancel', 'click', false],
    ['confirm-close', 'click', false],
    ['confirm', 'mousedown', false],
  ])('%s (%s) answers %s', async (hook, event, answer) => {
    const w = mount(Host)
    const asked = confirmDialog({ title: '删除客户', message: '第一行\n第二行', okText: '删除', danger: true })
    await nextTick()
    expect(w.get('.modal-title').text()).toBe('删除客户')
    expect(w.get('[data-test=confirm-ok]').classes()).toContain('btn-danger')
    await w.get(`[data-test=${hook}]`).trigger(event)
    await expect(asked).resolves.toBe(answer)
    await nextTick()
    expect(w.find('[data-test=confirm]').exists()).toBe(false)
  })

  it('uses the defaults, and Escape leaves it open', async () => {
    const w = mount(Host)
    const asked = confirmDialog()
    await nextTick()
    expect(w.get('.modal-title').text()).toBe('请确认')
    expect(w.get('[data-test=confirm-ok]').text()).toBe('确定')
    expect(w.get('[data-test=confirm-cancel]').text()).toBe('取消')
    expect(w.get('[data-test=confirm-ok]').classes()).toContain('btn-primary')
    escape()
    await nextTick()
    expect(confirmState.open).toBe(true)
    await w.get('[data-test=confirm-ok]').trigger('click')
    await expect(asked).resolves.toBe(true)
  })
})

describe('toast', () => {
  it('each entry leaves after its own time, ids counting up', () => {
    vi.useFakeTimers()
    try {
      toasts.splice(0)
      const a = toast.ok('已保存')
      const b = toast.err('保存失败')
      const c = toast.info('请先修改初始密码')
      expect([b, c]).toEqual([a + 1, a + 2])
      expect(toasts.map((t) => t.type)).toEqual(['success', 'error', 'info'])
      vi.advanceTimersByTime(2600)
      expect(toasts.map((t) => t.id)).toEqual([b])
      vi.advanceTimersByTime(999)
      expect(toasts).toHaveLength(1)
      vi.advanceTimersByTime(1)
      expect(toasts).toHaveLength(0)
    } finally {
      vi.useRealTimers()
    }
  })
})
