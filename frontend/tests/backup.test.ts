import { describe, expect, it } from 'vitest'
import { damageNotice, restoreConfirmMessage } from '../src/lib/backup'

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
