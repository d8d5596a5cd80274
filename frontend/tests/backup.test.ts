import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import BackupCard from '../src/views/system/settings/BackupCard.vue'
import { damageNotice, restoreConfirmMessage } from '../src/lib/backup'
import { answerConfirm, confirmState } from '../src/lib/confirm'
import { appState } from '../src/lib/state'
import { toasts } from '../src/lib/toast'
import { result } from './answers'

describe('backup texts', () => {
  it('the restore confirmation names what is replaced, and the backup when one is picked', () => {
    expect(restoreConfirmMessage()).toMatch(/^恢复会用所选备份替换当前的全部数据：客户、跟进、试驾、订单、战败记录、账号、字典、操作日志和全部附件。/)
    expect(restoreConfirmMessage()).toContain('恢复前会先自动备份当前数据；完成后需要重新登录。')
    expect(restoreConfirmMessage('2026-03-06 09:00:00')).toMatch(/^将恢复 2026-03-06 09:00:00 的自动备份。恢复会用/)
  })

  it('a damage notice only for a damaged file, offering the backup or saying there is none', () => {
    const h = (state: 'checking' | 'ok' | 'damaged' | 'unchecked', suggested = '') =>
      ({ state, message: '数据库文件检查未通过（x）。', suggested, suggestedAt: suggested ? '2026-03-06 09:00:00' : '' })
    expect(damageNotice(null)).toBeNull()
    expect(damageNotice(h('ok'))).toBeNull()
    expect(damageNotice(h('checking'))).toBeNull()
    expect(damageNotice(h('damaged', 'a.zip'))).toEqual({ text: '数据库文件检查未通过（x）。', offer: '最近一次完好的自动备份：2026-03-06 09:00:00' })
    expect(damageNotice(h('damaged'))?.offer).toBe('没有找到可用的自动备份，请联系技术支持。')
  })
})

describe('backup card', () => {
  const files = [
    { name: 'Kestrova 数据备份 20260307_090000.zip', size: 3 * 1048576, createdAt: '2026-03-07 09:00:00' },
    { name: 'Kestrova 数据备份 20260306_090000.zip', size: 2048, createdAt: '2026-03-06 09:00:00' },
  ]
  const overview = (list = files) => ({ dir: '/data/Kestrova/backups', list, health: { state: 'ok', message: '', suggested: '', suggestedAt: '' } })

  async function mountCard(service: Record<string, (...args: unknown[]) => unknown>) {
    const svc: Record<string, ReturnType<typeof vi.fn>> = {}
    const all: Record<string, (...args: unknown[]) => unknown> = { ListBackups: () => overview(), ...service }
    for (const [name, fn] of Object.entries(all)) svc[name] = vi.fn(async (...args: unknown[]) => fn(...args))
    window.App = svc as never
    toasts.splice(0)
    appState.user = { id: 1, username: 'admin', name: '王经理', role: 'admin', roleText: '管理员', status: 'enabled', lastLoginAt: '', createdAt: '', mustChange: false }
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { template: '<div />' } }] })
    await router.push('/settings')
    const wrapper = mount(BackupCard, { global: { plugins: [router] } })
    await flushPromises()
    return { svc, wrapper, router }
  }
  const texts = () => toasts.map((t) => `${t.type}:${t.message}`)

  afterEach(() => {
    delete window.App
    if (confirmState.open) answerConfirm(false)
  })

  it('lists the automatic backups with time and size', async () => {
    const { wrapper } = await mountCard({})
    const rows = wrapper.findAll('[data-test=table-row]').map((r) => r.findAll('td').map((td) => td.text()))
    expect(rows).toEqual([
      ['2026-03-07 09:00:00', '3.0 MB', '恢复'],
      ['2026-03-06 09:00:00', '2 KB', '恢复'],
    ])
    expect(wrapper.text()).toContain('/data/Kestrova/backups')
  })

  it('立即备份 writes one and reloads the list; a cancelled 备份到… says nothing, a refusal says why', async () => {
    const answers = [result(false, '已取消备份', 'cancelled'), result(false, '写入备份失败：No space left on device', 'failed')]
    const { svc, wrapper } = await mountCard({
      BackupNow: () => result(true, '备份完成：/data/Kestrova/backups/x.zip'),
      BackupTo: () => answers.shift(),
    })
    await wrapper.get('[data-test=backup-now]').trigger('click')
    await flushPromises()
    expect(svc.BackupNow).toHaveBeenCalledTimes(1)
    expect(svc.ListBackups).toHaveBeenCalledTimes(2)
    expect(texts()).toEqual(['success:备份完成：/data/Kestrova/backups/x.zip'])
    await wrapper.get('[data-test=backup-to]').trigger('click')
    await flushPromises()
    expect(texts()).toHaveLength(1)
    await wrapper.get('[data-test=backup-to]').trigger('click')
    await flushPromises()
    expect(texts()[1]).toBe('error:写入备份失败：No space left on device')
  })

  it('从备份恢复… says what is replaced first; cancelling calls nothing, a success signs out to the login page', async () => {
    const { svc, wrapper, router } = await mountCard({ RestoreFromFile: () => result(true, '数据已恢复，请重新登录') })
    await wrapper.get('[data-test=backup-restore]').trigger('click')
    await flushPromises()
    expect(confirmState.open).toBe(true)
    expect(confirmState.message).toContain('替换当前的全部数据')
    answerConfirm(false)
    await flushPromises()
    expect(svc.RestoreFromFile).not.toHaveBeenCalled()

    await wrapper.get('[data-test=backup-restore]').trigger('click')
    await flushPromises()
    answerConfirm(true)
    await flushPromises()
    expect(svc.RestoreFromFile).toHaveBeenCalledTimes(1)
    expect(appState.user).toBeNull()
    expect(router.currentRoute.value.path).toBe('/login')
  })

  it('a row restores that backup by its name after the confirmation names its time', async () => {
    const { svc, wrapper } = await mountCard({ RestoreBackup: () => result(false, '备份文件不存在，可能已被删除') })
    await wrapper.findAll('[data-test=backup-restore-row]')[1].trigger('click')
    await flushPromises()
    expect(confirmState.message).toMatch(/^将恢复 2026-03-06 09:00:00 的自动备份。/)
    answerConfirm(true)
    await flushPromises()
    expect(svc.RestoreBackup).toHaveBeenCalledWith('Kestrova 数据备份 20260306_090000.zip')
    expect(texts()).toEqual(['error:备份文件不存在，可能已被删除'])
    expect(appState.user).not.toBeNull()
  })

  it('shows the step and progress over the window while a backup runs, and takes it away after', async () => {
    let finish: (r: unknown) => void = () => {}
    const steps = [{ step: '正在复制数据库…', percent: 42 }, { step: '正在写入备份文件…', percent: -1 }]
    const { wrapper } = await mountCard({
      BackupNow: () => new Promise((r) => { finish = r }),
      BackupProgress: () => steps[0],
    })
    await wrapper.get('[data-test=backup-now]').trigger('click')
    await flushPromises()
    const step = () => wrapper.find('[data-test=work-step]').text()
    expect(step()).toBe('正在复制数据库… 42%')
    steps.shift()
    await new Promise((r) => setTimeout(r, 350))
    await flushPromises()
    expect(step()).toBe('正在写入备份文件…')
    finish(result(true, '备份完成：/data/Kestrova/backups/x.zip'))
    await flushPromises()
    expect(wrapper.find('[data-test=work-progress]').exists()).toBe(false)
  })
})
